#pragma once
// Values a pipe client sends to the bridge, and the datagrams that carry them, built with the
// library's own encoder and header.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Value.h"
#include "serialisation/uSATransfer.h"
#include "transport/DatagramHeader.h"

namespace veltrane::bridgetest {

// A one-dimensional array of Values with the given low bound.
inline Value ArrayFrom(int32_t low, std::initializer_list<Value> items) {
    Value a = Value::Array1(vt::Variant, low, low + static_cast<int32_t>(items.size()) - 1);
    int32_t i = low;
    for (const Value& v : items) a.ArrayRef().Put(i++, v);
    return a;
}

// What a client sends for one event: [message, data], indexed from 0.
inline Value EventValue(const std::u16string& message, const std::u16string& data) {
    return ArrayFrom(0, {Value::BStr(message), Value::BStr(data)});
}

inline std::vector<uint8_t> Datagram(const Value& v, int64_t packetNumber = 0) {
    TSerializeStream stream;
    stream.WriteArray(v);
    const auto n = static_cast<size_t>(stream.Size());
    std::vector<uint8_t> bytes(sizeof(TDatagramHeader) + n);
    TDatagramHeader h{};
    h.LeadByte = kDatagramLeadByte;
    h.PacketNumber = packetNumber;
    h.ContainerData = kContainerValue;
    h.DataSize = static_cast<int32_t>(n);
    std::memcpy(bytes.data(), &h, sizeof h);
    if (n > 0) std::memcpy(bytes.data() + sizeof h, stream.Memory(), n);
    return bytes;
}

// The decimal text of i, for tagging events in order.
inline std::u16string Num(size_t i) {
    const std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
}

}  // namespace veltrane::bridgetest
