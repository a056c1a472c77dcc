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
// round trip to the pipe's owner). The buffer reserves this much address space and commits
// pages as it grows, so what was read stays where it is. The grown buffer leaves with the
// message into the hand-off, so between large messages a client holds kReadPieceSize again.
// Longer messages are read in pieces of this size and joined by the reassembly.
inline constexpr size_t kReadBufferCap = 4 * 1024 * 1024;

// Stack reserved for each listener and serving thread (one per client). They only wait, read
// and hand bytes over, a few KiB deep; decoding and everything the host does run on the host's
// thread. The executable's default (2 MiB with mingw, 1 MiB with MSVC) would be reserved for
// each of up to kMaxClients threads, and wine commits a thread's whole reservation.
inline constexpr size_t kServerThreadStackReserve = 256 * 1024;

// Bytes that reader threads may have handed over and the host's thread not yet taken. When
// the host is slower than the clients, readers wait at this mark and the pipes hold the
// clients back, instead of data being dropped. The bytes themselves are charged to the
// connections' accounts (below); this mark keeps the queue short, so that one dispatch and
// the answer wait stay responsive.
inline constexpr size_t kHandoffByteBudget = 8 * 1024 * 1024;

// Bytes one data message takes from the hand-off before it yields the host's thread (it posts
// itself again). Clients can refill the hand-off as fast as it drains, so without this one
// dispatch could keep the host's user interface waiting for as long as they keep sending.
inline constexpr size_t kDispatchByteQuota = 256 * 1024;

// ---- The byte budget (src/transport/MemoryBudget.h) ----
//
// Every connection has an account. It is charged for its read buffer while grown past
// kReadPieceSize, the bytes it has in the hand-off, its reassembly buffer by capacity, and the
// decoded value of its datagram while that is delivered. The first kConnectionByteFloor bytes
// of an account are its own, so small datagrams keep flowing whatever the others hold; beyond
// that an account draws on kSharedByteBudget, shared by all. When the shared part is used up,
// readers wait before they read more (the pipes hold the clients back), and the host's thread
// grows a reassembly buffer only by what the bytes in hand already paid for.
inline constexpr size_t kConnectionByteFloor = 256 * 1024;
inline constexpr size_t kSharedByteBudget = 144 * 1024 * 1024;

// A reassembly buffer on the heap keeps up to this capacity between datagrams, so ordinary
// traffic does not reallocate for each one. Past it, capacity is given back as soon as the held
// bytes drop below half of it; a reserved buffer gives back its pages as its bytes are taken. A
// connection that holds one byte holds a small buffer.
inline constexpr size_t kReassemblyKeepCapacity = 64 * 1024;

// A decoded value up to this size is not charged (the ordinary few texts take no lock); past
// it, the decoder charges before each allocation, in steps of kDecodeChargeStep. A value that
// does not fit in what is left is not built: the datagram is dropped as malformed and the
// connection stays open.
inline constexpr size_t kDecodeFreeBytes = 64 * 1024;
inline constexpr size_t kDecodeChargeStep = 1024 * 1024;

// Bytes of the texts (UTF-16) of events the host refused, which the bridge keeps to offer
// again. At this mark delivery pauses, as it does at the backlog's count limit: nothing is
// dropped, order is kept, and the hand-off and then the pipes hold the clients back.
inline constexpr size_t kEventBacklogByteLimit = 16 * 1024 * 1024;

// Stall policy. While readers wait for room in the shared part, a connection whose incomplete
// datagram holds shared bytes and has not grown for this long (counted from when the wait
// began, if that is later) is closed and its bytes given back. So a few clients that stop
// half-way through large datagrams hold everyone else back for this long at most.
inline constexpr std::chrono::milliseconds kStallTimeout{30000};
// How often a waiting reader wakes the host's thread, which applies the stall policy.
inline constexpr std::chrono::milliseconds kBudgetStarvedInterval{1000};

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

// A grown read buffer is never larger than a datagram may be, and one piece always fits in the
// hand-off, so a reader waits for room at most until the host's thread has taken what is queued.
static_assert(kReadPieceSize <= kReadBufferCap && kReadBufferCap <= static_cast<size_t>(kMaxDatagramSize));
static_assert(kReadBufferCap <= kHandoffByteBudget);

// A lone client's largest datagram always completes: the reassembly buffer that holds it and
// two read pieces on their way fit beside every other connection's floor, and so does its
// decoded form when that is no larger than the payload (texts and byte arrays, the forms of
// bulk data). Arrays of many tiny elements decode to ~40 bytes per element; such a datagram
// is dropped when its decoded form does not fit.
static_assert(kSharedByteBudget + kConnectionByteFloor >=
              2 * static_cast<size_t>(kMaxDatagramSize) + 2 * kReadBufferCap);
static_assert(kReassemblyKeepCapacity <= kConnectionByteFloor && kReadPieceSize <= kConnectionByteFloor);

// ---- Worst case: the most private memory that clients can make the component hold ----
//
//   kMaxClients x (kServerThreadStackReserve + kReadPieceSize + kConnectionByteFloor)
//     + kServerThreadStackReserve + kSharedByteBudget + kEventBacklogByteLimit + kHostThreadTransient
//   = 100 x (256 KiB + 64 KiB + 256 KiB) + 256 KiB + 144 MiB + 16 MiB + 256 MiB = 472.5 MiB
//
// Per connection: its serving thread's stack (wine commits all of it), its read buffer at rest
// and its account's floor; one more stack for the listener that waits for the next client.
// kHostThreadTransient is what the host's thread holds beyond the budget for the one datagram
// it handles at a time: the two texts of an event (UTF-16, at most twice the payload's bytes)
// that cross the backlog's mark, and the copies in host memory that ExternalEvent makes of the
// event being offered. The same room covers the old block while a reassembly buffer is
// reallocated. Bookkeeping of a few KiB per connection comes on top; the
// pipe's own buffers are kept by the system, not in this process.
inline constexpr size_t kHostThreadTransient = 4 * static_cast<size_t>(kMaxDatagramSize);
inline constexpr size_t kClientMemoryWorstCase =
    static_cast<size_t>(kMaxClients) * (kServerThreadStackReserve + kReadPieceSize + kConnectionByteFloor) +
    kServerThreadStackReserve + kSharedByteBudget + kEventBacklogByteLimit + kHostThreadTransient;
static_assert(kClientMemoryWorstCase <= 512u * 1024 * 1024, "the component's bound: 512 MiB above idle");

}  // namespace veltrane::transport
