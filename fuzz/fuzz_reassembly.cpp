// Fuzz target for everything between "a reader has bytes" and OnData: the hand-off, the
// per-connection reassembly, decoding and delivery, driven by a script read from the input.
#include "fuzz/fuzz_reassembly.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "serialisation/uSATransfer.h"
#include "transport/DatagramHeader.h"
#include "transport/npCommonUnit.h"

namespace veltrane::fuzz {

namespace {

constexpr int kSlots = 4;
// Generated datagrams are bounded so a long input cannot fill the hand-off: a push never waits.
constexpr size_t kQueueCeiling = 4 * 1024 * 1024;
// Room of the reserved blocks some slots hand over: more than a heap block's, so they commit as they grow.
constexpr size_t kReservedRoom = 2 * TByteBlock::kHeapRoom;

struct TSeen {
    std::vector<uint8_t> Encoded;  // the value re-encoded: compares NaNs and kinds exactly
    int32_t DataType;
    int64_t PacketNumber;
    bool operator==(const TSeen&) const = default;
};

std::vector<uint8_t> EncodeValue(const Value& v) {
    TSerializeStream s;
    s.WriteArray(v);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

class TProbeUnit : public TnpBaseUnit {
public:
    TProbeUnit() {
        SetOnData([this](const Value& v, int32_t type, int64_t pn) { delivered.push_back({EncodeValue(v), type, pn}); });
    }
    void OnConnectionBroken(uint64_t c) override { broken.push_back(c); }
    std::vector<TSeen> delivered;
    std::vector<uint64_t> broken;
};

// The plain model: one growing byte string per connection, framed from the front whenever the
// chunks are taken in hand-off order.
struct TModelStream {
    std::vector<uint8_t> held;
    bool broken = false;
};

class TModel {
public:
    void Data(uint64_t c, const std::vector<uint8_t>& bytes) {
        TModelStream& s = streams_[c];
        if (s.broken) return;
        s.held.insert(s.held.end(), bytes.begin(), bytes.end());
        for (;;) {
            if (s.held.size() < static_cast<size_t>(kDatagramHeaderSize)) return;
            int32_t size;
            std::memcpy(&size, s.held.data() + 20, 4);
            if (size < 0 || size > kMaxDatagramPayload) {
                s.broken = true;
                s.held.clear();
                broken.push_back(c);
                return;
            }
            const size_t total = static_cast<size_t>(kDatagramHeaderSize) + static_cast<size_t>(size);
            if (s.held.size() < total) return;
            if (s.held[17] == kContainerValue) {
                try {
                    const Value v = BufferToSAData(s.held.data() + kDatagramHeaderSize, size);
                    int64_t pn;
                    std::memcpy(&pn, s.held.data() + 8, 8);
                    expected.push_back({EncodeValue(v), s.held[16], pn});
                } catch (...) {
                }
            }
            s.held.erase(s.held.begin(), s.held.begin() + static_cast<std::ptrdiff_t>(total));
        }
    }
    void Closed(uint64_t c) { streams_.erase(c); }
    size_t Held() const {
        size_t n = 0;
        for (const auto& [c, s] : streams_) n += s.held.size();
        return n;
    }
    std::vector<TSeen> expected;
    std::vector<uint64_t> broken;

private:
    std::map<uint64_t, TModelStream> streams_;
};

class TScript {
public:
    TScript(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool More() const { return p_ < end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    std::vector<uint8_t> Bytes(size_t n) {
        n = std::min(n, static_cast<size_t>(end_ - p_));
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        return out;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::vector<uint8_t> MakeDatagram(int slot, uint32_t n, uint8_t shape) {
    // A real datagram as a client writes it: [message, data], the data's length varying.
    Value v = Value::Array1(vt::Variant, 0, 1);
    std::u16string message = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + slot)) + u"-";
    for (char ch : std::to_string(n)) message += static_cast<char16_t>(ch);
    v.ArrayRef().Put(0, Value::UString(message));
    v.ArrayRef().Put(1, Value::UString(std::u16string(shape, u'д')));
    return FrameDatagram(EncodeValue(v), n, shape);
}

}  // namespace

std::string CheckReassembly(const uint8_t* data, size_t size) {
    TProbeUnit unit;
    TModel model;
    std::array<uint64_t, kSlots> conn{};
    std::array<std::vector<uint8_t>, kSlots> outbox;
    uint64_t nextConn = 1;
    for (auto& c : conn) c = nextConn++;
    uint32_t generated = 0;
    THandoffQueue& q = unit.Handoff();

    // Each connection pays for its chunks as a reader does, from an account of its own.
    std::array<TAccountPtr, kSlots> account;
    for (auto& a : account) a = unit.Budget().Open();

    // The model sees chunks in the order the hand-off will give them out.
    auto push = [&](int slot, std::vector<uint8_t> bytes) {
        if (bytes.empty()) return;
        if (q.QueuedBytes() + bytes.size() > kQueueCeiling) return;
        model.Data(conn[slot], bytes);
        // Odd slots hand over blocks as a reader's grown one is: reserved, with room to spare.
        TByteBlock block = slot % 2 ? TByteBlock(std::max(bytes.size(), kReservedRoom), bytes.size())
                                    : TByteBlock::OnHeap(bytes.size(), bytes.size());
        std::memcpy(block.data(), bytes.data(), bytes.size());
        TBudgetCharge paid;
        unit.Budget().TryCharge(account[slot], block.capacity(), paid);
        q.PushData(conn[slot], std::move(block), std::move(paid));
    };
    auto close = [&](int slot) {
        model.Closed(conn[slot]);
        q.PushClosed(conn[slot]);
        conn[slot] = nextConn++;
        account[slot] = unit.Budget().Open();
        outbox[slot].clear();
    };
    auto checkHeld = [&]() -> std::string {
        // Drained and not paused: reassembly holds exactly the model's incomplete bytes, and
        // the budget is charged exactly for the capacity of its buffers.
        if (unit.DeliveryPaused() || q.QueuedChunks() != 0) return {};
        if (unit.Assembler().TotalBufferedBytes() != model.Held()) return "reassembly holds other bytes than the model";
        if (unit.Assembler().ConnectionCount() > kSlots) return "reassembly keeps ended connections";
        if (unit.Budget().InUse() != unit.Assembler().TotalCapacity())
            return "the budget is charged for other bytes than the reassembly's capacity";
        return {};
    };

    TScript s(data, size);
    while (s.More()) {
        const uint8_t op = s.Byte();
        const int slot = op % kSlots;
        const int kind = op / kSlots;  // 0..63
        if (kind < 24) {
            push(slot, s.Bytes(s.Byte()));
        } else if (kind < 40) {
            auto d = MakeDatagram(slot, generated++, s.Byte());
            outbox[slot].insert(outbox[slot].end(), d.begin(), d.end());
        } else if (kind < 52) {
            const size_t want = s.Byte();
            const size_t n = want == 0 ? outbox[slot].size() : std::min(want, outbox[slot].size());
            std::vector<uint8_t> piece(outbox[slot].begin(), outbox[slot].begin() + static_cast<std::ptrdiff_t>(n));
            outbox[slot].erase(outbox[slot].begin(), outbox[slot].begin() + static_cast<std::ptrdiff_t>(n));
            push(slot, std::move(piece));
        } else if (kind < 56) {
            close(slot);
        } else if (kind < 61) {
            unit.WMDataAvailable();
            if (auto f = checkHeld(); !f.empty()) return f;
        } else if (kind < 63) {
            unit.PauseDelivery();
        } else {
            unit.ResumeDelivery();
        }
    }
    // The end: every connection closes, delivery resumes and drains.
    for (int slot = 0; slot < kSlots; ++slot) {
        std::vector<uint8_t> rest = std::move(outbox[slot]);
        push(slot, std::move(rest));
        close(slot);
    }
    unit.ResumeDelivery();
    // One dispatch takes a bounded share; the wake-up it posts again is the next call.
    for (int i = 0; q.QueuedChunks() != 0 && i < 1000; ++i) unit.WMDataAvailable();

    if (q.QueuedChunks() != 0 || q.QueuedBytes() != 0) return "the hand-off was not drained";
    if (unit.delivered.size() != model.expected.size())
        return "delivered " + std::to_string(unit.delivered.size()) + " datagrams, expected " +
               std::to_string(model.expected.size());
    for (size_t i = 0; i < unit.delivered.size(); ++i)
        if (!(unit.delivered[i] == model.expected[i])) return "datagram " + std::to_string(i) + " differs or is out of order";
    if (unit.broken != model.broken) return "connections found broken differ from the model";
    if (unit.Assembler().TotalBufferedBytes() != 0 || unit.Assembler().ConnectionCount() != 0)
        return "reassembly holds bytes after every connection ended";
    for (auto& a : account) a.reset();
    if (unit.Budget().InUse() != 0 || unit.Budget().Accounts() != 0)
        return "the budget is not back to zero after every connection ended";
    return {};
}

}  // namespace veltrane::fuzz

#ifndef VELTRANE_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = veltrane::fuzz::CheckReassembly(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_reassembly: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
#endif
