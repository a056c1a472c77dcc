// Which values raise an event and with which texts; for those that raise none, which element
// failed and why (the sender tells its user from these).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/EventTexts.h"
#include "base/Value.h"

namespace veltrane {
namespace {

Value Array(int32_t low, std::vector<Value> items) {
    const ArrayData::Bound b[] = {{low, low + static_cast<int32_t>(items.size()) - 1}};
    return Value::VariantArray(b, std::move(items));
}

TEST(EventTexts, ElementsZeroAndOneAsText) {
    std::optional<TEventTexts> t = EventTextsOf(Array(0, {Value::BStr(u"m"), Value::Integer(vt::I4, 7), Value::Null()}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Message, u"m");
    EXPECT_EQ(t->Data, u"7");
    EXPECT_FALSE(EventTextsOf(Value::BStr(u"not an array")));
}

TEST(EventTexts, WhichElementFailsAndWhy) {
    using F = EEventElement::TFault;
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

// The bridge hands its decoded value over to be taken apart: texts are moved out of it, and
// whatever else the elements are, the texts and the failures are those of the copying form.
TEST(EventTexts, TakingTheValueGivesWhatCopyingGives) {
    const ArrayData::Bound grid[] = {{0, 1}, {0, 1}};
    auto bytes = [] {
        const uint8_t b[] = {7, 8};
        return Value::ByteArray(0, b);
    };
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"WideTexts", Array(0, {Value::BStr(u"message"), Value::UString(std::u16string(100, u'ж'))})},
        {"AnsiAndNumber", Array(0, {Value::String("ansi"), Value::Double(1.5)})},
        {"EmptyTexts", Array(0, {Value::BStr(u""), Value()})},
        {"ElementByReference", Array(0, {Value::ByRef(std::make_shared<Value>(Value::BStr(u"shared"))),
                                         Value::BStr(u"d")})},
        {"ArrayByReference", Value::ByRef(std::make_shared<Value>(Array(0, {Value::BStr(u"m"), Value::BStr(u"d")})))},
        {"LowBoundBelowZero", Array(-1, {Value::BStr(u"x"), Value::BStr(u"m"), Value::BStr(u"d")})},
        {"ByteArray", bytes()},
        {"NotAnArray", Value::BStr(u"text")},
        {"BoundsFromOne", Array(1, {Value::BStr(u"a"), Value::BStr(u"b")})},
        {"TwoDimensions", Value::Array(vt::Variant, grid)},
        {"NullData", Array(0, {Value::BStr(u"a"), Value::Null()})},
    };
    auto outcome = [](auto&& run) {
        try {
            std::optional<TEventTexts> t = run();
            return t ? "texts " + ::testing::PrintToString(t->Message) + " " + ::testing::PrintToString(t->Data)
                     : std::string("no event");
        } catch (const EEventElement& e) {
            return "element " + std::to_string(e.Element) + " fault " + std::to_string(static_cast<int>(e.Fault)) +
                   " " + ::testing::PrintToString(e.Message());
        }
    };
    for (const auto& c : cases) {
        const std::string copied = outcome([&] { return EventTextsOf(c.value); });
        Value taken = c.value;
        EXPECT_EQ(outcome([&] { return EventTextsOf(std::move(taken)); }), copied) << c.name;
    }
}

// A reference shares its target with whoever else holds it: taking the texts leaves it whole.
TEST(EventTexts, TakingTheValueLeavesSharedTargetsAlone) {
    auto element = std::make_shared<Value>(Value::BStr(u"element"));
    auto array = std::make_shared<Value>(Array(0, {Value::BStr(u"m"), Value::BStr(u"d")}));
    EventTextsOf(Array(0, {Value::ByRef(element), Value::BStr(u"d")}));
    EventTextsOf(Value::ByRef(array));
    EXPECT_EQ(element->WideText(), u"element");
    EXPECT_EQ(array->ArrayRef().At(0).WideText(), u"m");
    EXPECT_EQ(array->ArrayRef().At(1).WideText(), u"d");
}

}  // namespace
}  // namespace veltrane
