/*
 * Builds the one table of client values that both the in-process bridge tests and the DLL host
 * tests run through. Each DataCase pairs a Value with either the host event it must raise or, when
 * it raises none, the reason the diagnostic line must give. The table covers text, number, real
 * and empty elements, and rejects non-arrays, wrong bounds, two dimensions and null elements.
 */
#pragma once
// The values a client may send and what each becomes at the host: one table, run against the
// linked component and against the real DLL.
#include <optional>
#include <string>
#include <vector>

#include "BridgeDatagrams.h"
#include "hostkit/HostObjects.h"

namespace veltrane::bridgetest {

// Every expected event has the same source, so a case gives only the message and the data.
inline hostkit::HostEvent Ev(const std::u16string& message, const std::u16string& data) {
    return {u"VeltraneAxNative", message, data};
}

// In every case below, why is set exactly when event is nullopt; the unit test appends it to
// "datagram dropped: no event: ".
struct DataCase {
    const char* name;
    Value value;
    std::optional<hostkit::HostEvent> event;  // nullopt: no event
    const char* why = nullptr;                // then the diagnostic line's reason
};

inline std::vector<DataCase> DataCases() {
    // Each dimension is bounded 0..1. The array is built before the return because it needs
    // two-index Put, which ArrayFrom cannot do.
    const ArrayData::Bound grid[2] = {{0, 1}, {0, 1}};
    Value twoDims = Value::Array(vt::Variant, grid);
    twoDims.ArrayRef().Put(0, 0, Value::BStr(u"a"));
    twoDims.ArrayRef().Put(0, 1, Value::BStr(u"b"));
    // The name fields become gtest test names, so they must stay unique and use only letters,
    // digits and underscores.
    return {
        {"TwoTexts", EventValue(u"temperature", u"21"), Ev(u"temperature", u"21")},
        {"CyrillicTexts", EventValue(u"Событие", u"Данные"), Ev(u"Событие", u"Данные")},
        {"NumbersFiveAndSeven", ArrayFrom(0, {Value::Integer(vt::I4, 5), Value::Integer(vt::I4, 7)}), Ev(u"5", u"7")},
        {"RealsUseDecimalComma", ArrayFrom(0, {Value::Double(1.5), Value::Single(1.5f)}), Ev(u"1,5", u"1,5")},
        {"EmptyElementsGiveEmptyTexts", ArrayFrom(0, {Value(), Value()}), Ev(u"", u"")},
        {"ElementsBeyondOneIgnored",
         ArrayFrom(0, {Value::BStr(u"m"), Value::BStr(u"d"), Value::BStr(u"extra")}), Ev(u"m", u"d")},
        {"NotAnArray", Value::BStr(u"just text"), std::nullopt, "the value is not an array (type OleStr)"},
        {"BoundsOneToTwo", ArrayFrom(1, {Value::BStr(u"m"), Value::BStr(u"d")}), std::nullopt,
         "the array has no element 0 (bounds 1..2)"},
        {"SingleElement", ArrayFrom(0, {Value::BStr(u"m")}), std::nullopt, "the array has no element 1 (bounds 0..0)"},
        {"TwoDimensions", twoDims, std::nullopt, "the array has 2 dimensions; an event needs one"},
        {"NullElementHasNoText", ArrayFrom(0, {Value::BStr(u"m"), Value::Null()}), std::nullopt,
         "element 1 (type Null) has no text form"},
    };
}

}  // namespace veltrane::bridgetest
