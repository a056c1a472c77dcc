// Which values raise an event and with which texts; for those that raise none, which element
// failed and why (the sender tells its user from these).
#include <gtest/gtest.h>

#include <optional>

#include "base/EventTexts.h"
#include "base/Value.h"

namespace veltrane {
namespace {

// Builds a one-dimensional Variant array starting at low with high = low + size - 1, so Array(0,
// {}) has bounds 0..-1 and no elements.
Value Array(int32_t low, std::vector<Value> items) {
    const ArrayData::Bound b[] = {{low, low + static_cast<int32_t>(items.size()) - 1}};
    return Value::VariantArray(b, std::move(items));
}

TEST(EventTexts, ElementsZeroAndOneAsText) {
    // Element 0 becomes Message and element 1 becomes Data as text; a Null third element does not
    // cause a failure.
    std::optional<TEventTexts> t = EventTextsOf(Array(0, {Value::BStr(u"m"), Value::Integer(vt::I4, 7), Value::Null()}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Message, u"m");
    EXPECT_EQ(t->Data, u"7");
    // A value that is not an array gives an empty optional instead of throwing.
    EXPECT_FALSE(EventTextsOf(Value::BStr(u"not an array")));
}

TEST(EventTexts, WhichElementFailsAndWhy) {
    using F = EEventElement::TFault;
    // Two dimensions of two elements each, used for the TwoDimensions case.
    const ArrayData::Bound grid[] = {{0, 1}, {0, 1}};
    const struct {
        const char* name;
        Value value;
        int32_t element;
        F fault;
    } cases[] = {
        {"BoundsFromOne", Array(1, {Value::BStr(u"a"), Value::BStr(u"b")}), 0, F::NoSuchElement},
        {"OneElement", Array(0, {Value::BStr(u"a")}), 1, F::NoSuchElement},
        {"TwoDimensions", Value::Array(vt::Variant, grid), 0, F::NoSuchElement},
        {"NullMessage", Array(0, {Value::Null(), Value::BStr(u"b")}), 0, F::NoTextForm},
        {"ArrayData", Array(0, {Value::BStr(u"a"), Array(0, {})}), 1, F::NoTextForm},
        {"DateOutOfRange", Array(0, {Value::BStr(u"a"), Value::Date(1e7)}), 1, F::NoTextForm},
    };
    // Each case must throw EEventElement naming the failing element and its fault; with bounds
    // 1..2, element 0 counts as missing, and a text form is required of both elements.
    for (const auto& c : cases) {
        try {
            EventTextsOf(c.value);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const EEventElement& e) {
            EXPECT_EQ(e.Element, c.element) << c.name;
            EXPECT_EQ(e.Fault, c.fault) << c.name;
            EXPECT_FALSE(e.Message().empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace veltrane
