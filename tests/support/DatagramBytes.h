#pragma once
// Builds datagrams the way a pipe client writes them, for the tests and the test client process,
// with the library's own encoder and header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Value.h"
#include "serialisation/uSATransfer.h"
#include "transport/DatagramHeader.h"

namespace veltrane::testing {

// The one-dimensional [message, data] array the bridge expects.
inline Value MessageArray(std::u16string message, std::u16string data) {
    Value v = Value::Array1(vt::Variant, 0, 1);
    v.ArrayRef().Put(0, Value::UString(std::move(message)));
    v.ArrayRef().Put(1, Value::UString(std::move(data)));
    return v;
}

inline std::vector<uint8_t> Encode(const Value& v) {
    TSerializeStream s;
    s.WriteArray(v);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// A header followed by the payload; DataSize is the payload's length unless given (a hostile
// sender's size).
inline std::vector<uint8_t> RawDatagram(const std::vector<uint8_t>& payload, int64_t packetNumber = 0,
                                        uint8_t dataType = 0, uint8_t container = kContainerValue,
                                        int32_t dataSize = -1) {
    std::vector<uint8_t> out = FrameDatagram(payload, packetNumber, dataType, container);
    if (dataSize != -1) std::memcpy(out.data() + offsetof(TDatagramHeader, DataSize), &dataSize, sizeof dataSize);
    return out;
}

// The datagram that carries a value, encoded by the library's own encoder.
inline std::vector<uint8_t> ValueDatagram(const Value& v, int64_t packetNumber = 0, uint8_t dataType = 0) {
    return RawDatagram(Encode(v), packetNumber, dataType);
}

inline std::vector<uint8_t> Datagram(const std::u16string& message, const std::u16string& data = u"d",
                                     int64_t packetNumber = 0, uint8_t dataType = 0) {
    return ValueDatagram(MessageArray(message, data), packetNumber, dataType);
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::u16string UIntText(uint64_t v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Element 0 of a delivered array as text; "<not an array>" otherwise.
inline std::u16string MessageOf(const Value& v) {
    if (!v.IsArray()) return u"<not an array>";
    return v.ArrayRef().Get(0).ToText();
}

}  // namespace veltrane::testing
