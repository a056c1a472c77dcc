#pragma once
// Named points where the transport takes memory or a thread, and one hook that tests set to make
// a chosen point fail as an allocation failure would. The paths behind these points (a reader
// that cannot grow its buffer, a host thread that cannot append a chunk, a listener that cannot
// start its successor) are otherwise untestable. Without a hook every point is one relaxed load.
#include <cstdint>

namespace veltrane::transport {

enum class TFaultPoint : uint8_t {
    ReadBuffer,         // a reader makes or grows its read buffer
    HandoffCopy,        // a reader copies what it read into a chunk for the hand-off
    ConnectionsInsert,  // a serving thread enters its connection into the server's map
    ClosedMarker,       // a serving thread makes its connection's "closed" marker
    ThreadStart,        // a listener starts the next listener (fails like CreateThread)
    PipeInstance,       // a listener makes its pipe instance's security descriptor
    AssemblerAppend,    // the host's thread appends a chunk to a connection's reassembly
};

// Answers true when the point is to fail this time. Called from any thread: it must be safe
// to call concurrently.
using TFaultHook = bool (*)(TFaultPoint);

// Installs the hook (null removes it). For tests only.
void SetFaultHook(TFaultHook hook) noexcept;
// True when the hook asks this point to fail.
bool FaultInjected(TFaultPoint point) noexcept;
// Throws std::bad_alloc when the hook asks this point to fail.
void MaybeFailAllocation(TFaultPoint point);

}  // namespace veltrane::transport
