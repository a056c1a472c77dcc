#pragma once
// The host's memory manager and connection, as a host would give them to a component: objects
// whose first word points to a table of entries. Both record everything they are asked to do,
// so tests can assert exact allocation sizes, releases and the sequence of calls. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/HostTypes.h"

namespace veltrane::hostkit {

class TestMemoryManager {
public:
    TestMemoryManager();
    ~TestMemoryManager();  // frees what is still live (tests check LiveCount first)
    TestMemoryManager(const TestMemoryManager&) = delete;
    TestMemoryManager& operator=(const TestMemoryManager&) = delete;

    // The object handed to setMemManager.
    void* Object() noexcept { return &object_; }

    // The host's own allocations (texts and blobs it puts into records), tracked like the
    // component's.
    char16_t* NewText(std::u16string_view s);
    char* NewBlob(std::string_view bytes);
    void Release(void* block);  // as the host's FreeMem

    struct Allocation {
        const void* block;
        uint32_t size;
        bool live;
    };
    std::vector<Allocation> History() const;  // every allocation, in order
    // Drops released allocations from the history, so a long-running host does not grow.
    void ForgetReleased();
    size_t LiveCount() const;
    bool IsLive(const void* block) const;
    // Size of the latest allocation at that address, live or released.
    std::optional<uint32_t> SizeOf(const void* block) const;
    std::vector<std::string> Violations() const;  // P called, unknown or double free...
    // The next n allocations answer false with a null block.
    void FailNextAllocations(int n);

private:
    using Self = HostObject<MemoryManagerTable, TestMemoryManager>;
    static const MemoryManagerTable kTable;
    static void EntryP(void* self);
    static bool EntryAllocMem(void* self, void** block, uint32_t size);
    static void EntryFreeMem(void* self, void** block);

    void* Allocate(uint32_t size);
    void Free(void* block);

    Self object_;
    mutable std::mutex lock_;
    std::map<const void*, uint32_t> live_;
    std::vector<Allocation> history_;
    std::vector<std::string> violations_;
    int failNext_ = 0;
};

struct HostCall {
    std::string entry;
    std::vector<int64_t> ints;         // numbers in argument order
    std::vector<std::u16string> texts;  // texts in argument order, copied during the call
    std::vector<const void*> textBlocks;  // where those texts were
};

struct HostEvent {
    std::u16string source, message, data;
    bool operator==(const HostEvent&) const = default;
};

class TestConnection {
public:
    // With a memory manager, every text a component passes is checked to be a live block of it.
    explicit TestConnection(TestMemoryManager* memory = nullptr);
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    void* Object() noexcept { return &object_; }

    std::vector<HostCall> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();
    std::vector<std::string> Violations() const;

    // Events: accepted into a queue of the given capacity (unbounded by default); a full queue
    // refuses with false, as a host whose event queue is full does.
    void SetEventCapacity(size_t capacity);
    std::vector<HostEvent> Events() const;
    std::vector<HostEvent> DrainEvents();
    size_t EventCount() const;
    size_t RefusedEventCount() const;
    // Runs inside every ExternalEvent, after the event is taken or refused: a host that does
    // something from inside the call (destroys the component, say).
    void SetOnEvent(std::function<void()> onEvent);

    // What Read answers: the function fills the record (host memory from the manager given to
    // the constructor), the error code and the description pointer.
    using ReadAnswer = std::function<void(const std::u16string& name, HostVariant& value, int32_t& errCode,
                                          char16_t*& description)>;
    void SetReadAnswer(ReadAnswer answer);
    // Last record given to Write: its code and its number or text.
    struct Written {
        std::u16string name;
        uint16_t vt = 0;
        int64_t number = 0;
        double real = 0;
        std::u16string text;
    };
    std::vector<Written> Writes() const;

private:
    using Self = HostObject<ConnectionTable, TestConnection>;
    static const ConnectionTable kTable;
    static TestConnection& Owner(void* self) { return Self::Of(self); }

    void Record(std::string entry, std::vector<int64_t> ints, std::vector<const char16_t*> texts);
    bool Event(const char16_t* source, const char16_t* message, const char16_t* data);

    Self object_;
    TestMemoryManager* memory_;
    mutable std::mutex lock_;
    std::vector<HostCall> calls_;
    std::vector<std::string> violations_;
    std::deque<HostEvent> events_;
    size_t capacity_ = SIZE_MAX;
    size_t refused_ = 0;
    int32_t depth_ = 0;
    ReadAnswer readAnswer_;
    std::function<void()> onEvent_;
    std::vector<Written> writes_;
};

// Record helpers. Texts and blobs are allocated in the given host memory.
HostVariant MakeEmpty();
HostVariant MakeCode(uint16_t vt);  // any code, value area zero
HostVariant MakeI4(int32_t v);
HostVariant MakeR8(double v);
HostVariant MakeBool(bool v);
HostVariant MakeTm(int32_t year, int32_t mon, int32_t mday, int32_t hour, int32_t min, int32_t sec);
HostVariant MakeText(TestMemoryManager& memory, std::u16string_view s);
HostVariant MakeBlob(TestMemoryManager& memory, std::string_view bytes);
std::u16string TextOf(const HostVariant& v);  // a PWStr record's text, up to its zero
std::string BlobOf(const HostVariant& v);

// Records owned by the host: texts and blobs they hold at the end are released through the
// memory manager (as the host releases what a component wrote into its records).
class HostVariants {
public:
    HostVariants(TestMemoryManager& memory, size_t count);
    ~HostVariants();
    HostVariants(const HostVariants&) = delete;
    HostVariants& operator=(const HostVariants&) = delete;
    HostVariant* data() noexcept { return records_.data(); }
    HostVariant& operator[](size_t i) { return records_.at(i); }
    uint32_t size() const noexcept { return static_cast<uint32_t>(records_.size()); }

private:
    TestMemoryManager& memory_;
    std::vector<HostVariant> records_;
};

std::string ToUtf8(std::u16string_view s);

// How gtest and gmock print an event.
inline void PrintTo(const HostEvent& e, std::ostream* os) {
    *os << "{" << ToUtf8(e.source) << ", " << ToUtf8(e.message) << ", " << ToUtf8(e.data) << "}";
}

}  // namespace veltrane::hostkit
