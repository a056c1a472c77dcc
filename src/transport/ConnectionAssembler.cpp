#include "transport/ConnectionAssembler.h"

#include <algorithm>

#include "transport/DatagramHeader.h"
#include "transport/FaultInjection.h"
#include "transport/TransportLimits.h"
#include "serialisation/uSATransfer.h"

namespace veltrane {

TConnectionAssembler::TConnectionAssembler(size_t byteBudget, size_t allowance, size_t reservedConnections)
    : allowance_(allowance),
      shared_(byteBudget > allowance * reservedConnections ? byteBudget - allowance * reservedConnections : 0) {}

void TConnectionAssembler::Account(size_t before, size_t after) {
    held_ = held_ - before + after;
    excess_ = excess_ - Excess(before) + Excess(after);
}

void TConnectionAssembler::Forget(std::unordered_map<uint64_t, TBuffer>::iterator it) {
    Account(it->second.Held(), 0);
    buffers_.erase(it);
}

bool TConnectionAssembler::Append(uint64_t connection, const uint8_t* data, size_t size) {
    if (size == 0 || broken_.count(connection)) return true;
    transport::MaybeFailAllocation(transport::TFaultPoint::AssemblerAppend);
    auto [it, added] = buffers_.try_emplace(connection);
    TBuffer& b = it->second;
    const size_t before = b.Held();
    const size_t after = before + size;
    if (Excess(after) > Excess(before) && excess_ - Excess(before) + Excess(after) > shared_) {
        // Refusing this connection, not holding it back: the hand-off is shared, so a held-back
        // reader would stall every other client behind it.
        Forget(it);
        broken_.insert(connection);
        return false;
    }
    if (b.head > 0) {  // what is left is at most the start of one datagram: cheap to move
        b.bytes.erase(b.bytes.begin(), b.bytes.begin() + static_cast<std::ptrdiff_t>(b.head));
        b.head = 0;
    }
    if (after > b.bytes.capacity() && before >= static_cast<size_t>(kDatagramHeaderSize)) {
        // Grow towards the announced datagram, never past it: doubling would commit up to twice
        // what a large datagram needs. Only bytes that arrived make it grow.
        const TDatagramHeader h = ReadDatagramHeader(b.bytes.data());
        if (IsDatagramSizeValid(h.DataSize)) {
            const size_t total = static_cast<size_t>(kDatagramHeaderSize) + static_cast<size_t>(h.DataSize);
            b.bytes.reserve(std::max(after, std::min(total, 2 * b.bytes.capacity())));
        }
    }
    b.bytes.insert(b.bytes.end(), data, data + size);
    Account(before, after);
    return true;
}

void TConnectionAssembler::Consume(TBuffer& b, size_t n) {
    Account(b.Held(), b.Held() - n);
    b.head += n;
    if (b.head == b.bytes.size()) {
        b.bytes.clear();
        b.head = 0;
        if (b.bytes.capacity() > transport::kReassemblyKeepCapacity) std::vector<uint8_t>().swap(b.bytes);
    }
}

TConnectionAssembler::TTake TConnectionAssembler::TakeNext(uint64_t connection, TReceivedDatagram& out,
                                                            bool decode) {
    auto it = buffers_.find(connection);
    if (it == buffers_.end()) return TTake::NeedMore;
    TBuffer& b = it->second;
    if (b.Held() < static_cast<size_t>(kDatagramHeaderSize)) return TTake::NeedMore;

    const uint8_t* head = b.bytes.data() + b.head;
    const TDatagramHeader h = ReadDatagramHeader(head);
    if (!IsDatagramSizeValid(h.DataSize)) {
        // No later byte of this stream can be framed: drop it all and refuse the rest.
        Forget(it);
        broken_.insert(connection);
        return TTake::Broken;
    }
    const size_t total = static_cast<size_t>(kDatagramHeaderSize) + static_cast<size_t>(h.DataSize);
    if (b.Held() < total) return TTake::NeedMore;

    TTake result = TTake::Dropped;
    if (decode && h.ContainerData == kContainerValue) {
        try {
            out.SAData = BufferToSAData(head + kDatagramHeaderSize, h.DataSize);
            out.DataType = h.DataType;
            out.PacketNumber = h.PacketNumber;
            result = TTake::Datagram;
        } catch (...) {
            // An undecodable payload loses only this datagram; the framing is intact.
            result = TTake::Dropped;
        }
    }
    Consume(b, total);
    if (b.bytes.empty() && b.bytes.capacity() == 0) buffers_.erase(connection);
    return result;
}

void TConnectionAssembler::Close(uint64_t connection) {
    auto it = buffers_.find(connection);
    if (it != buffers_.end()) Forget(it);
    broken_.erase(connection);
}

void TConnectionAssembler::Break(uint64_t connection) {
    auto it = buffers_.find(connection);
    if (it != buffers_.end()) Forget(it);
    broken_.insert(connection);
}

size_t TConnectionAssembler::BufferedBytes(uint64_t connection) const {
    auto it = buffers_.find(connection);
    return it == buffers_.end() ? 0 : it->second.Held();
}

}  // namespace veltrane
