#pragma once
// Every limit of the pipe transport in one place, each with its reason. Pipe clients are
// untrusted: these bound what one of them can make the host's process hold or wait for.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veltrane::transport {

// Largest datagram (header + payload) a client may send. Values the system exchanges are a
// few texts; 64 MiB leaves ample room and still keeps one hostile header from making the
// reassembly buffer grow without end.
inline constexpr int32_t kMaxDatagramSize = 64 * 1024 * 1024;

// The read buffer every client starts with and keeps while its messages fit (the values the
// system exchanges are a few texts). Small, so that 100 idle clients cost 6.4 MiB of read
// buffers instead of 300 MiB.
inline constexpr size_t kReadPieceSize = 64 * 1024;

// A client's read buffer grows up to this when a message does not fit kReadPieceSize: once a
// read ends with ERROR_MORE_DATA the pipe tells how much of the message is left, and the rest
// of a message up to this size comes in one more read instead of 64 KiB pieces (each read is a
// round trip to the pipe's owner). The grown buffer leaves with the message into the hand-off,
// so between large messages a client holds kReadPieceSize again. Longer messages are read in
// pieces of this size and joined by the reassembly.
inline constexpr size_t kReadBufferCap = 4 * 1024 * 1024;

// Stack reserved for each listener and serving thread (one per client). They only wait, read
// and hand bytes over, a few KiB deep; decoding and everything the host does run on the host's
// thread. The executable's default (2 MiB with mingw, 1 MiB with MSVC) would be reserved for
// each of up to kMaxClients threads, and wine commits a thread's whole reservation.
inline constexpr size_t kServerThreadStackReserve = 256 * 1024;

// Bytes that reader threads may have handed over and the host's thread not yet taken. When
// the host is slower than the clients, readers wait at this mark and the pipes hold the
// clients back, instead of data being dropped or memory growing without bound.
inline constexpr size_t kHandoffByteBudget = 8 * 1024 * 1024;

// Bytes one data message takes from the hand-off before it yields the host's thread (it posts
// itself again). Clients can refill the hand-off as fast as it drains, so without this one
// dispatch could keep the host's user interface waiting for as long as they keep sending.
inline constexpr size_t kDispatchByteQuota = 256 * 1024;

// A reassembly buffer that has grown past this for one large datagram is given back once it
// is empty again, so one 5 MiB message does not pin 5 MiB per connection for its lifetime.
inline constexpr size_t kReassemblyKeepCapacity = 256 * 1024;

// Bytes of incomplete datagrams that all connections together may hold in reassembly. Each
// connection may always hold kReassemblyAllowance (the values the system exchanges are far
// smaller, so ordinary clients are never affected); what a connection holds beyond that is
// drawn from the rest of the budget, shared by all. A connection whose bytes would need more
// than is left is treated as broken: its bytes are dropped and it is closed. Holding its reader
// back instead would stall the one hand-off that every connection shares.
inline constexpr size_t kReassemblyByteBudget = 256 * 1024 * 1024;
inline constexpr size_t kReassemblyAllowance = 1024 * 1024;

// How long a write to a client may stay pending (its pipe buffer is full because it does not
// read) before it is cancelled and the client is no longer written to.
inline constexpr std::chrono::milliseconds kClientWriteTimeout{1000};

// How long SendDatagramm waits for an answer before it gives up with -3.
inline constexpr std::chrono::milliseconds kAnswerTimeout{3000};

// How long a server's destructor waits for its threads (stopped listeners and readers end
// within milliseconds); past this the module pins itself rather than be unloaded under them.
inline constexpr std::chrono::milliseconds kThreadJoinBound{5000};

// How long a listener sleeps before it tries again when no slot or no pipe instance is free
// (or instance creation failed); it also wakes at once when a slot frees or the server stops.
inline constexpr std::chrono::milliseconds kListenerRetryDelay{200};

// A listener that cannot do its part (no thread for its successor, no security descriptor, an
// unexpected failure) tries again after a pause that starts here and doubles up to the cap: the
// chain of listeners never ends while the server runs, and a lasting failure costs a few wake-ups
// a second, not a busy loop.
inline constexpr std::chrono::milliseconds kListenerBackoffFirst{10};
inline constexpr std::chrono::milliseconds kListenerBackoffMax{1000};

// A wake-up of the host's thread that cannot be posted (its message queue holds 10,000 messages
// at most) is tried again after a pause that starts here and doubles up to the cap. The host's
// thread, when its own re-post fails, drains from a window timer of the first interval instead:
// timer messages are made when due, not queued, so they cannot be refused.
inline constexpr std::chrono::milliseconds kWakeRetryFirst{10};
inline constexpr std::chrono::milliseconds kWakeRetryMax{200};

// Pipe instance arguments: both quotas of the pipe itself stay 3 MiB.
inline constexpr uint32_t kPipeBufferSize = 0x300000;

// Number of client slots, numbered 1..kMaxClients; also the pipe's maximum instance count.
inline constexpr int32_t kMaxClients = 100;

// Every client's allowance, and one largest datagram besides, fit into the budget: a lone
// client sending the largest datagram is never refused for want of room.
static_assert(kReassemblyByteBudget >= kMaxClients * kReassemblyAllowance + static_cast<size_t>(kMaxDatagramSize));

// A grown read buffer is never larger than a datagram may be, and one piece always fits in the
// hand-off, so a reader waits for room at most until the host's thread has taken what is queued.
static_assert(kReadPieceSize <= kReadBufferCap && kReadBufferCap <= static_cast<size_t>(kMaxDatagramSize));
static_assert(kReadBufferCap <= kHandoffByteBudget);

}  // namespace veltrane::transport
