#include "transport/ConnectionAssembler.h"

#include <algorithm>
#include <new>

#include "serialisation/uSATransfer.h"
#include "transport/DatagramHeader.h"
#include "transport/FaultInjection.h"

namespace veltrane {

namespace {

// The decoder's allowance: kDecodeFreeBytes without a charge, then what the connection's
// account can be charged, in steps.
class TChargedAllowance final : public TDecodeAllowance {
public:
    TChargedAllowance(const TAccountPtr& account, TBudgetCharge& into)
        : TDecodeAllowance(transport::kDecodeFreeBytes), account_(account), into_(into) {}

    // What was charged and not spent goes back.
    ~TChargedAllowance() override { into_.Release(std::min(left_, into_.Bytes())); }

protected:
    bool Extend(size_t n) override {
        const size_t need = n - left_;
        TMemoryBudget& budget = account_->Budget();
        size_t step = std::max(need, transport::kDecodeChargeStep);
        if (!budget.TryCharge(account_, step, into_)) {
            step = need;
            if (!budget.TryCharge(account_, step, into_)) return false;
        }
        left_ += step;
        return true;
    }

private:
    const TAccountPtr& account_;
    TBudgetCharge& into_;
};

}  // namespace

TConnectionAssembler::TConnectionAssembler(std::shared_ptr<TMemoryBudget> budget)
    : budget_(std::move(budget)), keep_(std::min(transport::kReassemblyKeepCapacity, budget_->Floor())) {}

TConnectionAssembler::TConnectionAssembler(size_t shared, size_t floor)
    : TConnectionAssembler(std::make_shared<TMemoryBudget>(shared, floor)) {}

bool TConnectionAssembler::Pay(TBuffer& b, size_t n, TBudgetCharge& paid) {
    const bool samePayer = paid.Account() == b.account;
    const size_t fromPaid = samePayer ? std::min(n, paid.Bytes()) : 0;
    if (n > fromPaid && !budget_->TryCharge(b.account, n - fromPaid, b.charge)) return false;
    paid.MoveTo(b.charge, fromPaid);
    capacity_ += n;
    return true;
}

void TConnectionAssembler::Settle(TBuffer& b) noexcept {
    const size_t capacity = b.bytes.capacity();
    if (b.charge.Bytes() > capacity) {
        const size_t given = b.charge.Bytes() - capacity;
        b.charge.Release(given);
        capacity_ -= given;
    }
}

void TConnectionAssembler::Replace(TBuffer& b, TByteBlock&& block) noexcept {
    held_ -= b.Held();
    held_ += block.size();
    b.bytes = std::move(block);
    Settle(b);
}

void TConnectionAssembler::Refit(TBuffer& b) {
    Replace(b, TByteBlock::CopyOf(b.bytes.data(), b.Held()));
}

void TConnectionAssembler::Forget(TBuffers::iterator it) {
    held_ -= it->second.Held();
    capacity_ -= it->second.charge.Bytes();
    buffers_.erase(it);  // the charge goes with it
}

void TConnectionAssembler::Break(TBuffers::iterator it, uint64_t connection) {
    Forget(it);
    broken_.insert(connection);
}

TConnectionAssembler::TBuffers::iterator TConnectionAssembler::Open(uint64_t connection, const TBudgetCharge& paid) {
    transport::MaybeFailAllocation(transport::TFaultPoint::AssemblerAppend);
    auto it = buffers_.try_emplace(connection).first;
    TBuffer& b = it->second;
    if (!b.account) b.account = paid.Account() ? paid.Account() : budget_->Open();
    return it;
}

bool TConnectionAssembler::Append(uint64_t connection, const uint8_t* data, size_t size, TBudgetCharge&& paidFor) {
    TBudgetCharge paid = std::move(paidFor);  // what is not spent goes back on return
    if (size == 0 || broken_.count(connection)) return true;
    return CopyIn(Open(connection, paid), connection, data, size, paid);
}

bool TConnectionAssembler::Append(uint64_t connection, TByteBlock&& bytes, TBudgetCharge&& paidFor) {
    TBudgetCharge paid = std::move(paidFor);  // what is not spent goes back on return
    const size_t size = bytes.size();
    if (size == 0 || broken_.count(connection)) return true;
    const auto it = Open(connection, paid);
    TBuffer& b = it->second;
    if (b.Held() == 0) {
        // Nothing to join the bytes to: the block the reader filled becomes the buffer. The empty
        // block it replaces goes first, so the new one's charge can use the room it held.
        Replace(b, TByteBlock());
        if (Pay(b, bytes.capacity(), paid)) {
            Replace(b, std::move(bytes));
            if (b.charge.Bytes() > budget_->Floor()) b.grew = TClock::now();
            return true;
        }
    }
    return CopyIn(it, connection, bytes.data(), size, paid);
}

bool TConnectionAssembler::CopyIn(TBuffers::iterator it, uint64_t connection, const uint8_t* data, size_t size,
                                  TBudgetCharge& paid) {
    TBuffer& b = it->second;
    const size_t before = b.Held();
    const size_t after = before + size;
    // After what the block holds, when it has room: nothing held moves.
    if (size <= b.bytes.room() - before) {
        if (Pay(b, b.bytes.CapacityFor(after) - b.bytes.capacity(), paid)) {
            try {
                b.bytes.append(data, size);
            } catch (...) {
                Settle(b);  // nothing was committed: what was paid goes back
                throw;
            }
            held_ += size;
            if (b.charge.Bytes() > budget_->Floor()) b.grew = TClock::now();
            return true;
        }
    }
    // A new block, with room for the whole datagram at the head once its header is known: the
    // rest of it is then appended in place, and the bytes held move this once. Memory is
    // committed only as bytes arrive, so an announced size costs nothing until it is sent.
    size_t room = after;
    if (after >= static_cast<size_t>(kDatagramHeaderSize)) {
        uint8_t header[kDatagramHeaderSize];
        const size_t fromHeld = std::min(before, sizeof header);
        std::copy_n(b.bytes.data(), fromHeld, header);
        std::copy_n(data, sizeof header - fromHeld, header + fromHeld);
        const TDatagramHeader h = ReadDatagramHeader(header);
        if (IsDatagramSizeValid(h.DataSize))
            room = std::max(after, static_cast<size_t>(kDatagramHeaderSize) + static_cast<size_t>(h.DataSize));
    }
    const size_t had = b.charge.Bytes();
    size_t cost = TByteBlock::CapacityFor(room, after);
    bool exact = false;
    if (cost > had && !Pay(b, cost - had, paid)) {
        // When the budget is tight the buffer takes exactly what the bytes need, which a
        // reader has already paid for.
        cost = after;
        if (cost > had && !Pay(b, cost - had, paid)) {
            // Refusing this connection, not holding it back: these bytes were not paid for by a
            // reader that waits for room, so nobody else can be held instead.
            Break(it, connection);
            return false;
        }
        exact = true;
    }
    TByteBlock grown;
    try {
        grown = exact ? TByteBlock::OnHeap(after) : TByteBlock(room);
        grown.append(b.bytes.data(), before);
        grown.append(data, size);
    } catch (...) {
        Settle(b);
        throw;
    }
    Replace(b, std::move(grown));
    if (b.charge.Bytes() > budget_->Floor()) b.grew = TClock::now();
    return true;
}

void TConnectionAssembler::Consume(TBuffer& b, size_t n) {
    // A block that grew for a large datagram gives its memory back once its bytes drop. Emptied,
    // it goes back whole (a reserved one in one system call, not page by page as below).
    if (n == b.Held() && (b.bytes.Reserved() || b.bytes.capacity() > keep_)) {
        Replace(b, TByteBlock());
        return;
    }
    held_ -= n;
    b.bytes.DropFront(n);  // a reserved block gives back the pages left in front
    Settle(b);
    // A large heap block holding less than half moves what is left into a fitting one; a small
    // one, emptied or not, is kept for the next bytes.
    if (!b.bytes.Reserved() && b.bytes.capacity() > keep_ && b.Held() < b.bytes.capacity() / 2) Refit(b);
}

TConnectionAssembler::TTake TConnectionAssembler::TakeNext(uint64_t connection, TReceivedDatagram& out,
                                                            bool decode) {
    auto it = buffers_.find(connection);
    if (it == buffers_.end()) return TTake::NeedMore;
    TBuffer& b = it->second;
    if (b.Held() < static_cast<size_t>(kDatagramHeaderSize)) return TTake::NeedMore;

    const uint8_t* head = b.bytes.data();
    const TDatagramHeader h = ReadDatagramHeader(head);
    if (!IsDatagramSizeValid(h.DataSize)) {
        // No later byte of this stream can be framed: drop it all and refuse the rest.
        out.Drop = TDropReason::SizeOutOfRange;
        out.Header = h;
        Break(it, connection);
        return TTake::Broken;
    }
    const size_t total = static_cast<size_t>(kDatagramHeaderSize) + static_cast<size_t>(h.DataSize);
    if (b.Held() < total) return TTake::NeedMore;

    TTake result = TTake::Dropped;
    out.Drop = !decode ? TDropReason::NoReceiver : TDropReason::NotAValue;
    if (decode && h.ContainerData == kContainerValue) {
        try {
            TBudgetCharge charge;
            Value v;
            {
                TChargedAllowance allowance(b.account, charge);
                v = BufferToSAData(head + kDatagramHeaderSize, h.DataSize, &allowance);
            }
            out.SAData = std::move(v);
            out.Charge = std::move(charge);
            out.DataType = h.DataType;
            out.PacketNumber = h.PacketNumber;
            out.Drop = TDropReason::None;
            result = TTake::Datagram;
        } catch (const EStreamFormatError& e) {
            // An undecodable payload, or one whose decoded form does not fit in the budget,
            // loses only this datagram; the framing is intact.
            out.Fault = e.Fault();
            out.Drop = e.Fault() == TFormatFault::TooLarge ? TDropReason::OverBudget : TDropReason::Undecodable;
        } catch (const std::bad_alloc&) {
            out.Drop = TDropReason::NoMemory;
        } catch (...) {
            out.Drop = TDropReason::Undecodable;
        }
    }
    if (result == TTake::Dropped) out.Header = h;
    Consume(b, total);
    if (b.bytes.capacity() == 0) buffers_.erase(it);
    return result;
}

void TConnectionAssembler::Break(uint64_t connection) {
    auto it = buffers_.find(connection);
    if (it != buffers_.end()) Forget(it);
    broken_.insert(connection);
}

void TConnectionAssembler::Close(uint64_t connection) {
    auto it = buffers_.find(connection);
    if (it != buffers_.end()) Forget(it);
    broken_.erase(connection);
}

std::vector<uint64_t> TConnectionAssembler::ReclaimStalled(TClock::time_point now, TClock::time_point waitingSince,
                                                           TClock::duration timeout) {
    std::vector<uint64_t> closed;
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        const TBuffer& b = it->second;
        const bool holdsShared = b.charge.Bytes() > budget_->Floor() && b.Held() > 0;
        if (holdsShared && now - std::max(b.grew, waitingSince) >= timeout) {
            const uint64_t c = it->first;
            ++it;
            Break(buffers_.find(c), c);
            closed.push_back(c);
        } else {
            ++it;
        }
    }
    return closed;
}

size_t TConnectionAssembler::BufferedBytes(uint64_t connection) const {
    auto it = buffers_.find(connection);
    return it == buffers_.end() ? 0 : it->second.Held();
}

size_t TConnectionAssembler::BufferCapacity(uint64_t connection) const {
    auto it = buffers_.find(connection);
    return it == buffers_.end() ? 0 : it->second.bytes.capacity();
}

const uint8_t* TConnectionAssembler::BufferData(uint64_t connection) const {
    auto it = buffers_.find(connection);
    return it == buffers_.end() ? nullptr : it->second.bytes.data();
}

}  // namespace veltrane
