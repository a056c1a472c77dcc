#pragma once
// Per-connection reassembly of datagrams. Each connection has its own buffer, so bytes of one
// client are never joined to another's; a connection whose stream cannot be framed (a header
// with an impossible size, or one whose incomplete datagram does not fit in the shared
// reassembly budget) is marked broken and its bytes are dropped until it closes.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Value.h"
#include "transport/TransportLimits.h"

namespace veltrane {

struct TReceivedDatagram {
    Value SAData;
    int32_t DataType = 0;      // the header's byte, 0..255
    int64_t PacketNumber = 0;
};

class TConnectionAssembler {
public:
    enum class TTake {
        Datagram,  // one datagram was taken and decoded into the out-parameter
        Dropped,   // one datagram was taken but carries nothing to deliver (not a Value, or undecodable)
        NeedMore,  // no complete datagram is buffered for the connection
        Broken,    // the header at the head is impossible: the connection's bytes are gone
    };

    explicit TConnectionAssembler(size_t byteBudget = transport::kReassemblyByteBudget,
                                  size_t allowance = transport::kReassemblyAllowance,
                                  size_t reservedConnections = transport::kMaxClients);

    // Appends bytes read from the connection. Bytes of a broken connection are ignored. Answers
    // false when these bytes broke the connection: what it would then hold beyond its allowance
    // does not fit in what the other connections left of the shared budget. Its bytes are gone.
    bool Append(uint64_t connection, const uint8_t* data, size_t size);

    // Takes the datagram at the head of the connection's bytes. With decode false the datagram
    // is consumed without decoding (nobody would receive it) and Dropped is answered. The
    // payload is decoded in place and its bytes dropped before this returns, so whatever the
    // caller does next (even re-entering) sees a consistent buffer.
    TTake TakeNext(uint64_t connection, TReceivedDatagram& out, bool decode = true);

    // The connection has ended: its incomplete bytes and its broken mark are forgotten.
    void Close(uint64_t connection);
    // The connection's stream has a hole (its bytes could not be taken): its bytes are dropped
    // and its later ones ignored until it closes. Throws when there is no memory to remember the
    // mark; the bytes are dropped all the same.
    void Break(uint64_t connection);

    size_t BufferedBytes(uint64_t connection) const;
    // Bytes held by every connection together, and the part of them charged to the shared budget.
    size_t TotalBufferedBytes() const { return held_; }
    size_t SharedBytesInUse() const { return excess_; }
    size_t SharedBytesLimit() const { return shared_; }
    size_t ConnectionCount() const { return buffers_.size(); }
    bool IsBroken(uint64_t connection) const { return broken_.count(connection) != 0; }

private:
    struct TBuffer {
        std::vector<uint8_t> bytes;
        size_t head = 0;  // bytes before head are consumed
        size_t Held() const { return bytes.size() - head; }
    };
    void Consume(TBuffer& b, size_t n);
    size_t Excess(size_t held) const { return held > allowance_ ? held - allowance_ : 0; }
    // Keeps the totals in step when a connection's held bytes change from before to after.
    void Account(size_t before, size_t after);
    void Forget(std::unordered_map<uint64_t, TBuffer>::iterator it);

    const size_t allowance_;
    const size_t shared_;  // the budget less every connection's allowance
    size_t held_ = 0;
    size_t excess_ = 0;

    std::unordered_map<uint64_t, TBuffer> buffers_;
    std::unordered_set<uint64_t> broken_;
};

}  // namespace veltrane
