#pragma once
// Per-connection reassembly of datagrams. Each connection has its own buffer, so bytes of one
// client are never joined to another's; a connection whose stream cannot be framed (a header
// with an impossible size) is marked broken and its bytes are dropped until it closes.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Value.h"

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

    // Appends bytes read from the connection. Bytes of a broken connection are ignored.
    void Append(uint64_t connection, const uint8_t* data, size_t size);

    // Takes the datagram at the head of the connection's bytes. With decode false the datagram
    // is consumed without decoding (nobody would receive it) and Dropped is answered. The
    // payload is decoded in place and its bytes dropped before this returns, so whatever the
    // caller does next (even re-entering) sees a consistent buffer.
    TTake TakeNext(uint64_t connection, TReceivedDatagram& out, bool decode = true);

    // The connection has ended: its incomplete bytes and its broken mark are forgotten.
    void Close(uint64_t connection);

    size_t BufferedBytes(uint64_t connection) const;
    size_t ConnectionCount() const { return buffers_.size(); }
    bool IsBroken(uint64_t connection) const { return broken_.count(connection) != 0; }

private:
    struct TBuffer {
        std::vector<uint8_t> bytes;
        size_t head = 0;  // bytes before head are consumed
        size_t Held() const { return bytes.size() - head; }
    };
    void Consume(TBuffer& b, size_t n);

    std::unordered_map<uint64_t, TBuffer> buffers_;
    std::unordered_set<uint64_t> broken_;
};

}  // namespace veltrane
