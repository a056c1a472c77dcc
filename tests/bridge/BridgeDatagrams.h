#pragma once
// Values a pipe client sends to the bridge; DatagramBytes.h frames them.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "base/Value.h"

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

using testing::ValueDatagram;

// The decimal text of i, for tagging events in order.
inline std::u16string Num(size_t i) { return testing::UIntText(i); }

}  // namespace veltrane::bridgetest
