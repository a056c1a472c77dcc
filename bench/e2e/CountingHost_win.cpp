// The component as the host drives it, with a host that only counts: its memory manager is
// malloc/free, its connection answers every entry at once and its ExternalEvent counts the
// event and takes the latency from the timestamp in the message text.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BenchCommon_win.h"
#include "hostkit/HostSession.h"
#include "veltrane_client.h"

namespace veltrane::bench {
namespace {

using hostkit::ConnectionTable;
using hostkit::HostSession;
using hostkit::HostVariant;
using hostkit::MemoryManagerTable;

const MemoryManagerTable kMemory = {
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

const ConnectionTable kConnection = {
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
    explicit TComponentServer(const std::wstring& dll) {
        options_.dll = dll;
        options_.memory = &memory_;
        options_.connection = &connection_;
        options_.release = true;
        char name[64] = "";
        vc_pipe_name(name, sizeof name);
        for (const char* p = name; *p; ++p) pipe_.push_back(static_cast<wchar_t>(*p));
    }
    ~TComponentServer() override { Stop(); }

    const wchar_t* Name() const override { return L"component"; }
    std::wstring Pipe() const override { return pipe_; }
    TCounters& Counters() override { return counters_; }

    // The library stays loaded from the first case to the last; each case has its own object.
    void Start() override {
        if (!session_)
            session_ = std::make_unique<HostSession>(options_);
        else
            session_->OpenObject();
    }

    void Stop() override {
        if (!session_ || !session_->HasObject()) return;
        session_->Proc(u"Destroy");
        session_->CloseObject();
    }

private:
    std::wstring pipe_;
    TCounters counters_;
    THostObject memory_{&kMemory, &counters_};
    THostObject connection_{&kConnection, &counters_};
    hostkit::SessionOptions options_;
    std::unique_ptr<HostSession> session_;
};

}  // namespace

IServer* MakeComponentServer(const std::wstring& dll) { return new TComponentServer(dll); }

}  // namespace veltrane::bench
