// The component as the host drives it, with a host that only counts: its memory manager is
// malloc/free, its connection answers every entry at once and its ExternalEvent counts the
// event and takes the latency from the timestamp in the message text.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "BenchCommon_win.h"
#include "HostComponent.h"
#include "HostLibrary.h"
#include "veltrane_client.h"

namespace veltrane::bench {
namespace {

using testhost::HostComponent;
using testhost::HostLibrary;
using testhost::HostVariant;
using testhost::Iface;

struct TMemoryTable {
    void (*P)(void*);
    bool (*AllocMem)(void*, void**, uint32_t);
    void (*FreeMem)(void*, void**);
};
struct TConnectionTable {
    void (*P)(void*);
    bool (*AddError)(void*, uint16_t, const char16_t*, const char16_t*, int32_t);
    bool (*Read)(void*, char16_t*, HostVariant*, int32_t*, char16_t**);
    bool (*Write)(void*, char16_t*, HostVariant*);
    bool (*RegisterProfileAs)(void*, char16_t*);
    bool (*SetEventBufferDepth)(void*, int32_t);
    int32_t (*GetEventBufferDepth)(void*);
    bool (*ExternalEvent)(void*, char16_t*, char16_t*, char16_t*);
    void (*CleanEventBuffer)(void*);
    bool (*SetStatusLine)(void*, char16_t*);
    void (*ResetStatusLine)(void*);
};

const TMemoryTable kMemory = {
    [](void*) {},
    [](void*, void** block, uint32_t size) {
        *block = std::malloc(size ? size : 1);
        return *block != nullptr;
    },
    [](void*, void** block) {
        std::free(*block);
        *block = nullptr;
    },
};

struct THostObject {
    const void* Table;
    TCounters* Counters;
    int32_t Depth = 0;
};

THostObject& Self(void* p) { return *static_cast<THostObject*>(p); }

const TConnectionTable kConnection = {
    [](void*) {},
    [](void*, uint16_t, const char16_t*, const char16_t*, int32_t) { return true; },
    [](void*, char16_t*, HostVariant*, int32_t*, char16_t**) { return false; },
    [](void*, char16_t*, HostVariant*) { return false; },
    [](void*, char16_t*) { return true; },
    [](void* s, int32_t d) {
        Self(s).Depth = d;
        return true;
    },
    [](void* s) { return Self(s).Depth; },
    [](void* s, char16_t*, char16_t* message, char16_t*) {
        TCounters& c = *Self(s).Counters;
        const int64_t now = Now();
        ++c.Events;
        c.LastEventAt = now;
        if (message && std::u16string_view(message) == u"end") ++c.Markers;
        if (c.Record) {
            const int64_t stamp = ParseStamp(message);
            if (stamp > 0) c.Latencies.push_back(now - stamp);
        }
        return true;
    },
    [](void*) {},
    [](void*, char16_t*) { return true; },
    [](void*) {},
};

class TComponentServer final : public IServer {
public:
    TComponentServer(const std::wstring& dll, const wchar_t* name) : library_(dll), name_(name) {
        char name[64] = "";
        vc_pipe_name(name, sizeof name);
        for (const char* p = name; *p; ++p) pipe_.push_back(static_cast<wchar_t>(*p));
    }
    ~TComponentServer() override { Stop(); }

    const wchar_t* Name() const override { return name_; }
    std::wstring Pipe() const override { return pipe_; }
    TCounters& Counters() override { return counters_; }

    void Start() override {
        component_ = std::make_unique<HostComponent>(library_.Exports(), u"VeltraneAxNative");
        component_->Call<bool>(Iface::Init, 2, static_cast<void*>(&memory_));
        component_->InitRaw(&connection_);
        component_->GetInfo();
        HostVariant answer{};
        const uint32_t release = component_->FindMethod(u"Release");
        if (!component_->CallAsFunc(release, &answer, nullptr, 0)) throw std::runtime_error("\"Release\" failed");
        if (answer.vt == testhost::code::PWStr) std::free(answer.text);
    }

    void Stop() override {
        if (!component_) return;
        component_->CallAsProc(component_->FindMethod(u"Destroy"), nullptr, 0);
        component_.reset();
    }

private:
    HostLibrary library_;
    const wchar_t* name_;
    std::wstring pipe_;
    TCounters counters_;
    THostObject memory_{&kMemory, &counters_};
    THostObject connection_{&kConnection, &counters_};
    std::unique_ptr<HostComponent> component_;
};

}  // namespace

IServer* MakeComponentServer(const std::wstring& dll, const wchar_t* name) { return new TComponentServer(dll, name); }

}  // namespace veltrane::bench
