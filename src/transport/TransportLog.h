#pragma once
// The transport's anomaly lines, for the user who asks why an event did not arrive. Each names
// the pipe and, when one client is concerned, its slot:
//   pipe \\.\PIPE\VeltraneAxNative1, slot 3: datagram dropped: payload does not decode: unknown tag
// Lines are built only when something goes wrong; the log writer's rate limit bounds how many a
// hostile client can cause.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltrane {

struct TDatagramHeader;

// Which slot each connection had, for the lines written on the host's thread after the client
// may have gone: a serving thread names its slot when it registers, and the entry goes when the
// connection's closed marker, the last thing it queues, is taken. Safe from any thread.
class TConnectionSlots {
public:
    // Without memory for the entry the lines say "slot ?"; the connection itself is unaffected.
    void Name(uint64_t connection, int32_t slot) noexcept;
    void Forget(uint64_t connection) noexcept;
    // 0 when unknown.
    int32_t Of(uint64_t connection) const noexcept;

private:
    mutable std::mutex mu_;
    std::unordered_map<uint64_t, int32_t> slots_;
};

namespace transport {

// "pipe P: what" and "pipe P, slot N: what" (slot 0: "slot ?"), to the process's logger as warnings.
void LogPipeAnomaly(std::u16string_view what) noexcept;
void LogClientAnomaly(int32_t slot, std::u16string_view what) noexcept;

// "0x41".
std::u16string HexByte(uint8_t b);
// ", lead byte 0x41" when the header's lead byte is not the one every sender writes, else
// nothing: the byte is not examined, but a wrong one says the client's framing is off.
std::u16string LeadByteNote(const TDatagramHeader& h);

}  // namespace transport
}  // namespace veltrane
