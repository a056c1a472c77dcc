#pragma once
// Per-connection reassembly of datagrams. Each connection has its own buffer, so bytes of one
// client are never joined to another's; a connection whose stream cannot be framed (a header
// with an impossible size, or an incomplete datagram that the byte budget cannot hold) is
// marked broken and its bytes are dropped until it closes.
//
// Every buffer is charged to its connection's account by capacity (MemoryBudget.h), and so is
// the decoded form of a datagram while it is delivered.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Value.h"
#include "serialisation/uStreamErrors.h"
#include "transport/ByteBlock.h"
#include "transport/DatagramHeader.h"
#include "transport/MemoryBudget.h"
#include "transport/TransportLimits.h"

namespace veltrane {

// Why TakeNext answered Dropped or Broken, so that the caller can say so.
enum class TDropReason : uint8_t {
    None,
    NoReceiver,      // taken without decoding: nobody would receive it
    NotAValue,       // ContainerData is not 1
    Undecodable,     // the payload does not decode (Fault says how)
    OverBudget,      // its decoded form does not fit in the byte budget
    NoMemory,        // no memory to decode it
    SizeOutOfRange,  // Broken: the header's DataSize cannot be framed
};

struct TReceivedDatagram {
    Value SAData;
    int32_t DataType = 0;      // the header's byte, 0..255
    int64_t PacketNumber = 0;
    TBudgetCharge Charge;      // pays for SAData's memory while it is delivered
    // Filled when it is dropped or the stream broken: why, and the header at fault.
    TDropReason Drop = TDropReason::None;
    std::optional<TFormatFault> Fault;  // with Undecodable, when the decoder said which
    TDatagramHeader Header{};
};

class TConnectionAssembler {
public:
    using TClock = TMemoryBudget::TClock;

    enum class TTake {
        Datagram,  // one datagram was taken and decoded into the out-parameter
        Dropped,   // one datagram was taken but carries nothing to deliver (not a Value, undecodable, or too large decoded)
        NeedMore,  // no complete datagram is buffered for the connection
        Broken,    // the header at the head is impossible: the connection's bytes are gone
    };

    explicit TConnectionAssembler(std::shared_ptr<TMemoryBudget> budget);
    // With a budget of its own: `shared` bytes beyond every connection's `floor`.
    explicit TConnectionAssembler(size_t shared = transport::kSharedByteBudget,
                                  size_t floor = transport::kConnectionByteFloor);

    // Appends bytes read from the connection; `paid` is what the reader charged for them (it is
    // spent on the buffer's growth, and the rest given back). Bytes of a broken connection are
    // ignored. Answers false when these bytes broke the connection: the buffer's growth did not
    // fit in what `paid` and the budget left. Its bytes are then gone. Bytes that a reader paid
    // for in full never break it: the buffer then grows by exactly what they need.
    bool Append(uint64_t connection, const uint8_t* data, size_t size, TBudgetCharge&& paid = {});
    // The same, taking the bytes themselves. When the connection holds no earlier bytes they
    // become its buffer as they are, charged by their capacity: the datagrams in them are decoded
    // where the reader put them. Otherwise, or when the budget cannot take the block whole, they
    // are copied in as above.
    //
    // A buffer never moves what it holds to grow, except once per datagram: into a block with
    // room for the whole of it, when the bytes arriving do not fit where they are.
    bool Append(uint64_t connection, TByteBlock&& bytes, TBudgetCharge&& paid = {});

    // Takes the datagram at the head of the connection's bytes. With decode false the datagram
    // is consumed without decoding (nobody would receive it) and Dropped is answered. The
    // payload is decoded in place and its bytes dropped before this returns, so whatever the
    // caller does next (even re-entering) sees a consistent buffer. out.Charge pays for the
    // decoded value; a value whose decoded form does not fit in the budget is not built.
    TTake TakeNext(uint64_t connection, TReceivedDatagram& out, bool decode = true);

    // The connection has ended: its incomplete bytes and its broken mark are forgotten.
    void Close(uint64_t connection);
    // The connection's stream has a hole (its bytes could not be taken): its bytes are dropped
    // and its later ones ignored until it closes. Throws when there is no memory to remember the
    // mark; the bytes are dropped all the same.
    void Break(uint64_t connection);

    // The stall policy (kStallTimeout): while readers have been waiting for room since
    // `waitingSince`, every connection whose incomplete datagram holds shared bytes and has not
    // grown for `timeout` (counted from waitingSince when that is later) is marked broken and its
    // bytes given back. Answers those connections.
    std::vector<uint64_t> ReclaimStalled(TClock::time_point now, TClock::time_point waitingSince,
                                         TClock::duration timeout);

    size_t BufferedBytes(uint64_t connection) const;
    size_t BufferCapacity(uint64_t connection) const;
    // Where the connection's bytes lie, for tests: growing must not move them.
    const uint8_t* BufferData(uint64_t connection) const;
    // Bytes held by every connection together, and the capacity charged for them.
    size_t TotalBufferedBytes() const { return held_; }
    size_t TotalCapacity() const { return capacity_; }
    size_t SharedBytesInUse() const { return budget_->SharedInUse(); }
    size_t SharedBytesLimit() const { return budget_->SharedLimit(); }
    size_t ConnectionCount() const { return buffers_.size(); }
    bool IsBroken(uint64_t connection) const { return broken_.count(connection) != 0; }
    TMemoryBudget& Budget() const { return *budget_; }
    const std::shared_ptr<TMemoryBudget>& BudgetPtr() const { return budget_; }

private:
    struct TBuffer {
        TByteBlock bytes;               // from the head of the connection's stream
        TAccountPtr account;
        TBudgetCharge charge;           // the capacity of bytes
        TClock::time_point grew{};      // when the buffer last grew while beyond the floor
        size_t Held() const { return bytes.size(); }
    };
    using TBuffers = std::unordered_map<uint64_t, TBuffer>;

    // The connection's buffer, made when missing, with its account. Throws when there is no memory.
    TBuffers::iterator Open(uint64_t connection, const TBudgetCharge& paid);
    bool CopyIn(TBuffers::iterator it, uint64_t connection, const uint8_t* data, size_t size, TBudgetCharge& paid);
    // Charges n more bytes to the buffer: from `paid` first, then from the budget. All or nothing.
    bool Pay(TBuffer& b, size_t n, TBudgetCharge& paid);
    // Gives back what the buffer's charge holds beyond its block's capacity.
    void Settle(TBuffer& b) noexcept;
    // Makes the block the buffer's, giving back what the charge held beyond its capacity.
    void Replace(TBuffer& b, TByteBlock&& block) noexcept;
    // Moves the buffer's bytes into a heap block that holds exactly them.
    void Refit(TBuffer& b);
    void Consume(TBuffer& b, size_t n);
    void Forget(TBuffers::iterator it);
    void Break(TBuffers::iterator it, uint64_t connection);

    std::shared_ptr<TMemoryBudget> budget_;
    const size_t keep_;  // capacity a buffer keeps between datagrams
    size_t held_ = 0;
    size_t capacity_ = 0;

    TBuffers buffers_;
    std::unordered_set<uint64_t> broken_;
};

}  // namespace veltrane
