#pragma once
// Short builders for the Values the codec tests encode and expect back.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/Value.h"

namespace veltrane::testing {

inline Value I1(int64_t v) { return Value::Integer(vt::I1, v); }
inline Value I2(int64_t v) { return Value::Integer(vt::I2, v); }
inline Value I4(int64_t v) { return Value::Integer(vt::I4, v); }
inline Value I8(int64_t v) { return Value::Integer(vt::I8, v); }
inline Value Ansi(std::string s) { return Value::String(std::move(s)); }
inline Value Ole(std::u16string s) { return Value::BStr(std::move(s)); }

// A one-dimensional array from low upwards; elements are stored through Put, so a typed array
// coerces them to its element kind.
inline Value Arr1(int32_t low, std::vector<Value> elems, uint16_t kind = vt::Variant) {
    Value a = Value::Array1(kind, low, low + static_cast<int32_t>(elems.size()) - 1);
    for (size_t i = 0; i < elems.size(); ++i) a.ArrayRef().Put(low + static_cast<int32_t>(i), std::move(elems[i]));
    return a;
}

// A two-dimensional array, rows listed first index by first index.
inline Value Arr2(int32_t low1, int32_t low2, std::vector<std::vector<Value>> rows, uint16_t kind = vt::Variant) {
    const int32_t n1 = static_cast<int32_t>(rows.size());
    const int32_t n2 = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    const ArrayData::Bound b[2] = {{low1, low1 + n1 - 1}, {low2, low2 + n2 - 1}};
    Value a = Value::Array(kind, b);
    for (int32_t i = 0; i < n1; ++i)
        for (int32_t j = 0; j < n2; ++j) a.ArrayRef().Put(low1 + i, low2 + j, std::move(rows[i][j]));
    return a;
}

inline Value ByteArr(int32_t low, std::vector<uint8_t> bytes) {
    Value a = Value::Array1(vt::UI1, low, low + static_cast<int32_t>(bytes.size()) - 1);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), a.ArrayRef().Bytes());
    return a;
}

}  // namespace veltrane::testing
