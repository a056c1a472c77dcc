#pragma once
// The 24-byte header in front of every datagram on the pipe. Integers are little-endian, as
// on every platform this library runs on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "transport/TransportLimits.h"

namespace veltrane {

#pragma pack(push, 1)
struct TDatagramHeader {
    uint8_t LeadByte;       // always 2 when sent; not examined on receipt
    uint8_t Pad1[7];        // zero when sent; ignored on receipt
    int64_t PacketNumber;   // bit 48 set: the sender waits for an answer with this number
    uint8_t DataType;       // low byte of the sender's DataType (5565 travels as 189)
    uint8_t ContainerData;  // 1: the payload is an encoded Value; anything else is skipped
    uint8_t Pad2[2];        // zero when sent; ignored on receipt
    int32_t DataSize;       // payload bytes after the header; untrusted on receipt
};
#pragma pack(pop)

static_assert(sizeof(TDatagramHeader) == 24);
static_assert(offsetof(TDatagramHeader, LeadByte) == 0);
static_assert(offsetof(TDatagramHeader, PacketNumber) == 8);
static_assert(offsetof(TDatagramHeader, DataType) == 16);
static_assert(offsetof(TDatagramHeader, ContainerData) == 17);
static_assert(offsetof(TDatagramHeader, DataSize) == 20);

inline constexpr int32_t kDatagramHeaderSize = sizeof(TDatagramHeader);
inline constexpr uint8_t kDatagramLeadByte = 2;
inline constexpr uint8_t kContainerValue = 1;
inline constexpr int64_t kAnswerRequestBit = int64_t{1} << 48;  // 0x0001000000000000
inline constexpr int32_t kMaxDatagramPayload = transport::kMaxDatagramSize - kDatagramHeaderSize;

// Reads a header from bytes that may be unaligned (the head of a reassembly buffer).
inline TDatagramHeader ReadDatagramHeader(const void* p) noexcept {
    TDatagramHeader h;
    std::memcpy(&h, p, sizeof h);
    return h;
}

// One datagram as a sender writes it in one pipe message: the header, then the payload.
inline std::vector<uint8_t> FrameDatagram(std::span<const uint8_t> payload, int64_t packetNumber, uint8_t dataType,
                                          uint8_t container = kContainerValue) {
    TDatagramHeader h{};
    h.LeadByte = kDatagramLeadByte;
    h.PacketNumber = packetNumber;
    h.DataType = dataType;
    h.ContainerData = container;
    h.DataSize = static_cast<int32_t>(payload.size());
    std::vector<uint8_t> block(sizeof h + payload.size());
    std::memcpy(block.data(), &h, sizeof h);
    if (!payload.empty()) std::memcpy(block.data() + sizeof h, payload.data(), payload.size());
    return block;
}

// A header whose payload size no sane sender produces: negative, or past the size limit.
// Such a stream cannot be framed any further.
inline bool IsDatagramSizeValid(int32_t dataSize) noexcept {
    return dataSize >= 0 && dataSize <= kMaxDatagramPayload;
}

}  // namespace veltrane
