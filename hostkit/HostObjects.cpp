/*
 * Implements the host's memory manager and connection as objects whose first word points to a
 * static table of entry functions; each object is built from that table and this, and each entry
 * gets back to its owner through Self::Of. Every entry records what it was asked to do under the
 * owner's mutex, and tests read copies of those records. The connection checks each text a
 * component passes against the memory manager given to it, so the two are used together. Helpers
 * build and read HostVariant records, and ToUtf8 turns UTF-16 into UTF-8 for messages.
 */
#include "hostkit/HostObjects.h"

#include <cstdlib>
#include <cstring>

namespace veltrane::hostkit {

// ---- memory manager ----

const MemoryManagerTable TestMemoryManager::kTable = {&EntryP, &EntryAllocMem, &EntryFreeMem};

// Object() hands out the address of object_, so the component's calls land on kTable's entries
// with this object as self.
TestMemoryManager::TestMemoryManager() : object_{&kTable, this} {}

TestMemoryManager::~TestMemoryManager() {
    // Frees only what is still live; the history and violations are left untouched.
    for (auto& [block, size] : live_) std::free(const_cast<void*>(block));
}

// Any call to this first entry counts as a violation.
void TestMemoryManager::EntryP(void* self) {
    auto* owner = &Self::Of(self);
    std::lock_guard<std::mutex> guard(owner->lock_);
    owner->violations_.push_back("entry P called");
}

bool TestMemoryManager::EntryAllocMem(void* self, void** block, uint32_t size) {
    *block = Self::Of(self).Allocate(size);
    // Answers false exactly when Allocate gave null, whether from a forced failure or from malloc.
    return *block != nullptr;
}

void TestMemoryManager::EntryFreeMem(void* self, void** block) {
    // The caller's pointer is cleared even when Free refused the block as a violation.
    Self::Of(self).Free(*block);
    *block = nullptr;
}

void* TestMemoryManager::Allocate(uint32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    // Forced failures count down and are kept in neither live_ nor history_.
    if (failNext_ > 0) {
        --failNext_;
        return nullptr;
    }
    // Filled with a pattern, not zeros, so a component that relies on zeroed host memory shows.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    std::memset(block, 0xCD, size);
    // Keyed by address; if an address is reused after a free, the new allocation adds a new
    // history entry.
    live_[block] = size;
    history_.push_back({block, size, true});
    return block;
}

void TestMemoryManager::Free(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    // Null, unknown and second frees only add a violation and never reach std::free.
    if (block == nullptr) {
        violations_.push_back("FreeMem with a null block");
        return;
    }
    auto it = live_.find(block);
    if (it == live_.end()) {
        violations_.push_back("FreeMem of a block that is not live");
        return;
    }
    live_.erase(it);
    // Searched from the newest entry, so at a reused address only the latest allocation is marked
    // released.
    for (auto h = history_.rbegin(); h != history_.rend(); ++h) {
        if (h->block == block && h->live) {
            h->live = false;
            break;
        }
    }
    std::free(block);
}

char16_t* TestMemoryManager::NewText(std::u16string_view s) {
    // Allocates units plus a terminator, e.g. "abc" takes (3 + 1) * 2 = 8 bytes, and
    // FailNextAllocations applies here as well.
    auto* p = static_cast<char16_t*>(Allocate(static_cast<uint32_t>((s.size() + 1) * sizeof(char16_t))));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    return p;
}

char* TestMemoryManager::NewBlob(std::string_view bytes) {
    // No terminator is added; an empty blob is a one-byte block recorded with size 0.
    auto* p = static_cast<char*>(Allocate(static_cast<uint32_t>(bytes.size())));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Uses the same checks as the component's FreeMem, so a second release by the host also shows up
// as a violation.
void TestMemoryManager::Release(void* block) { Free(block); }

std::vector<TestMemoryManager::Allocation> TestMemoryManager::History() const {
    std::lock_guard<std::mutex> guard(lock_);
    return history_;
}

void TestMemoryManager::ForgetReleased() {
    std::lock_guard<std::mutex> guard(lock_);
    // After this, SizeOf no longer finds blocks that were released.
    std::erase_if(history_, [](const Allocation& a) { return !a.live; });
}

size_t TestMemoryManager::LiveCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.size();
}

bool TestMemoryManager::IsLive(const void* block) const {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.count(block) != 0;
}

std::optional<uint32_t> TestMemoryManager::SizeOf(const void* block) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto h = history_.rbegin(); h != history_.rend(); ++h) {
        if (h->block == block) return h->size;
    }
    return std::nullopt;
}

std::vector<std::string> TestMemoryManager::Violations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

void TestMemoryManager::FailNextAllocations(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces any remaining count instead of adding to it; 0 or less turns forced failures off.
    failNext_ = n;
}

// ---- connection ----

const ConnectionTable TestConnection::kTable = {
    [](void* self) {
        // Like the memory manager's P, a call only adds a violation and is not stored in calls_.
        auto& c = Owner(self);
        std::lock_guard<std::mutex> guard(c.lock_);
        c.violations_.push_back("entry P called");
    },
    [](void* self, uint16_t wcode, const char16_t* source, const char16_t* descr, int32_t scode) {
        // Both codes are stored as numbers in argument order; the entry always answers true.
        Owner(self).Record("AddError", {wcode, scode}, {source, descr});
        return true;
    },
    [](void* self, char16_t* name, HostVariant* value, int32_t* errCode, char16_t** descr) {
        auto& c = Owner(self);
        c.Record("Read", {}, {name});
        // The answer is copied under the lock and run outside it, so it can call back into this
        // connection without blocking on the non-recursive mutex; with no answer set, the value,
        // code and description stay as the component passed them.
        ReadAnswer answer;
        {
            std::lock_guard<std::mutex> guard(c.lock_);
            answer = c.readAnswer_;
        }
        if (answer) answer(std::u16string(name), *value, *errCode, *descr);
        return true;
    },
    [](void* self, char16_t* name, HostVariant* value) {
        auto& c = Owner(self);
        c.Record("Write", {value->vt}, {name});
        // Only the field that matches the code is read: i4 or i8 into number, r8 for R8 and
        // DayCount, and the text copied now for PWStr; any other code keeps just the name and vt.
        Written w;
        w.name = name;
        w.vt = value->vt;
        if (value->vt == code::I4) w.number = value->i4;
        if (value->vt == code::I8) w.number = value->i8;
        if (value->vt == code::R8 || value->vt == code::DayCount) w.real = value->r8;
        if (value->vt == code::PWStr) w.text = TextOf(*value);
        std::lock_guard<std::mutex> guard(c.lock_);
        c.writes_.push_back(w);
        return true;
    },
    [](void* self, char16_t* name) {
        Owner(self).Record("RegisterProfileAs", {}, {name});
        return true;
    },
    [](void* self, int32_t depth) {
        auto& c = Owner(self);
        c.Record("SetEventBufferDepth", {depth}, {});
        std::lock_guard<std::mutex> guard(c.lock_);
        // Stored after the call is recorded; GetEventBufferDepth then answers the last depth set,
        // or 0 before any.
        c.depth_ = depth;
        return true;
    },
    [](void* self) {
        auto& c = Owner(self);
        c.Record("GetEventBufferDepth", {}, {});
        std::lock_guard<std::mutex> guard(c.lock_);
        return c.depth_;
    },
    [](void* self, char16_t* source, char16_t* message, char16_t* data) {
        return Owner(self).Event(source, message, data);
    },
    [](void* self) {
        auto& c = Owner(self);
        c.Record("CleanEventBuffer", {}, {});
        std::lock_guard<std::mutex> guard(c.lock_);
        // The call is recorded, and it is also listed as a violation.
        c.violations_.push_back("entry CleanEventBuffer called");
    },
    [](void* self, char16_t* text) {
        Owner(self).Record("SetStatusLine", {}, {text});
        return true;
    },
    [](void* self) { Owner(self).Record("ResetStatusLine", {}, {}); },
};

// memory may be null, and then texts are not checked for liveness.
TestConnection::TestConnection(TestMemoryManager* memory) : object_{&kTable, this}, memory_(memory) {}

// Texts are copied and checked while lock_ is not held, so IsLive takes only the manager's lock.
// Each pointer adds exactly one text, one address and, when null, an empty text, so positions
// match the arguments.
void TestConnection::Record(std::string entry, std::vector<int64_t> ints, std::vector<const char16_t*> texts) {
    HostCall call{std::move(entry), std::move(ints), {}, {}};
    std::vector<std::string> problems;
    for (const char16_t* t : texts) {
        call.texts.push_back(t == nullptr ? std::u16string() : std::u16string(t));
        call.textBlocks.push_back(t);
        if (t == nullptr) {
            problems.push_back(call.entry + ": null text");
        } else if (memory_ != nullptr && !memory_->IsLive(t)) {
            problems.push_back(call.entry + ": text not in host memory");
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    violations_.insert(violations_.end(), problems.begin(), problems.end());
}

bool TestConnection::Event(const char16_t* source, const char16_t* message, const char16_t* data) {
    Record("ExternalEvent", {}, {source, message, data});
    bool taken = false;
    std::function<void()> onEvent;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Capacity starts at SIZE_MAX; with capacity 0 every event is refused, yet each refused
        // event is still stored in calls_.
        if (events_.size() >= capacity_) {
            ++refused_;
        } else {
            // This is the ExternalEvent call that Record just stored, and it always holds three
            // texts.
            const HostCall& call = calls_.back();
            events_.push_back({call.texts[0], call.texts[1], call.texts[2]});
            taken = true;
        }
        onEvent = onEvent_;
    }
    // Run after the lock is released, so the callback can drain events or call any other member.
    if (onEvent) onEvent();
    return taken;
}

void TestConnection::SetOnEvent(std::function<void()> onEvent) {
    std::lock_guard<std::mutex> guard(lock_);
    onEvent_ = std::move(onEvent);
}

std::vector<HostCall> TestConnection::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<std::string> TestConnection::CallNames() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const HostCall& c : calls_) names.push_back(c.entry);
    return names;
}

void TestConnection::ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

std::vector<std::string> TestConnection::Violations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return violations_;
}

void TestConnection::SetEventCapacity(size_t capacity) {
    std::lock_guard<std::mutex> guard(lock_);
    capacity_ = capacity;
}

std::vector<HostEvent> TestConnection::Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {events_.begin(), events_.end()};
}

std::vector<HostEvent> TestConnection::DrainEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    // Copies and clears under one lock, so no event is lost or returned twice between the two
    // steps.
    std::vector<HostEvent> drained(events_.begin(), events_.end());
    events_.clear();
    return drained;
}

size_t TestConnection::EventCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_.size();
}

size_t TestConnection::RefusedEventCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
}

void TestConnection::SetReadAnswer(ReadAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    readAnswer_ = std::move(answer);
}

std::vector<TestConnection::Written> TestConnection::Writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

// ---- records ----

HostVariant MakeEmpty() {
    HostVariant v;
    // Every byte is zeroed, so any part of the value area that a Make helper does not set reads as
    // zero.
    std::memset(&v, 0, sizeof v);
    return v;
}

HostVariant MakeCode(uint16_t vt) {
    HostVariant v = MakeEmpty();
    v.vt = vt;
    return v;
}

HostVariant MakeI4(int32_t x) {
    HostVariant v = MakeCode(code::I4);
    v.i4 = x;
    return v;
}

HostVariant MakeR8(double x) {
    HostVariant v = MakeCode(code::R8);
    v.r8 = x;
    return v;
}

HostVariant MakeBool(bool x) {
    HostVariant v = MakeCode(code::Bool);
    v.boolean = x ? 1 : 0;
    return v;
}

HostVariant MakeTm(int32_t year, int32_t mon, int32_t mday, int32_t hour, int32_t min, int32_t sec) {
    HostVariant v = MakeCode(code::Tm);
    // Fields are stored in the order sec, min, hour, mday, mon, year, then three zeros, with the
    // values taken exactly as given.
    v.tm = HostTm{sec, min, hour, mday, mon, year, 0, 0, 0};
    return v;
}

HostVariant MakeText(TestMemoryManager& memory, std::u16string_view s) {
    HostVariant v = MakeCode(code::PWStr);
    v.text = memory.NewText(s);
    // The length counts UTF-16 units without the terminator, e.g. "abc" gives 3.
    v.textLen = static_cast<int32_t>(s.size());
    return v;
}

HostVariant MakeBlob(TestMemoryManager& memory, std::string_view bytes) {
    HostVariant v = MakeCode(code::Blob);
    v.blob = memory.NewBlob(bytes);
    v.blobLen = static_cast<int32_t>(bytes.size());
    return v;
}

std::u16string TextOf(const HostVariant& v) {
    // Reads up to the first zero and ignores textLen; a non-PWStr record or a null text answers
    // empty.
    if (v.vt != code::PWStr || v.text == nullptr) return {};
    return std::u16string(v.text);
}

std::string BlobOf(const HostVariant& v) {
    // Uses blobLen, so embedded zero bytes are kept; a length of zero or less answers empty.
    if (v.vt != code::Blob || v.blob == nullptr || v.blobLen <= 0) return {};
    return std::string(v.blob, static_cast<size_t>(v.blobLen));
}

HostVariants::HostVariants(TestMemoryManager& memory, size_t count) : memory_(memory), records_(count, MakeEmpty()) {}

HostVariants::~HostVariants() {
    // Releasing through the manager means a block the component already freed shows up as a
    // violation rather than being freed twice.
    for (HostVariant& v : records_) {
        if (v.vt == code::PWStr && v.text != nullptr) memory_.Release(v.text);
        if (v.vt == code::Blob && v.blob != nullptr) memory_.Release(v.blob);
    }
}

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one becomes one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a surrogate without its pair is encoded on its
        // own as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace veltrane::hostkit
