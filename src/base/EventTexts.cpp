#include "base/EventTexts.h"

#include <utility>

#include "base/Value.h"
#include "base/WideString.h"

namespace veltrane {

namespace {
std::u16string TextOf(int32_t index, auto&& element) {
    try {
        return std::forward<decltype(element)>(element).ToText();
    } catch (const Exception& e) {
        throw EEventElement(index, EEventElement::TFault::NoTextForm, e.Message());
    }
}

std::u16string ElementText(const ArrayData& a, int32_t index) {
    // Elements of Values are read in place; Get's copy is needed only for the elements of a
    // byte array (a number made on the fly) and for the failure's own message.
    if (a.Dims() == 1 && !a.IsBytes() && index >= a.Low(0) && index <= a.High(0))
        return TextOf(index, a.At(static_cast<size_t>(int64_t{index} - a.Low(0))));
    Value element;
    try {
        element = a.Get(index);
    } catch (const Exception& e) {
        throw EEventElement(index, EEventElement::TFault::NoSuchElement, e.Message());
    }
    return TextOf(index, element);
}

// The same, taking a text element's own string.
std::u16string TakeElementText(ArrayData& a, int32_t index) {
    if (a.Dims() == 1 && !a.IsBytes() && index >= a.Low(0) && index <= a.High(0))
        return TextOf(index, std::move(a.At(static_cast<size_t>(int64_t{index} - a.Low(0)))));
    return ElementText(a, index);
}
}  // namespace

std::optional<TEventTexts> EventTextsOf(const Value& SAData) {
    const Value& v = SAData.Deref();
    if (!v.IsArray()) return std::nullopt;
    const ArrayData& a = v.ArrayRef();
    TEventTexts texts;
    texts.Message = ElementText(a, 0);
    texts.Data = ElementText(a, 1);
    return texts;
}

std::u16string WhyNoEvent(const Value& SAData, const EEventElement* failure) {
    const Value& v = SAData.Deref();
    if (!v.IsArray()) return u"the value is not an array (type " + VarTypeAsText(v.Type()) + u")";
    if (!failure) return u"the value is an array";
    const std::u16string which = u"element " + IntToText(failure->Element);
    const ArrayData& a = v.ArrayRef();
    if (failure->Fault == EEventElement::TFault::NoTextForm)
        return which + u" (type " + VarTypeAsText(a.Get(failure->Element).Type()) + u") has no text form";
    if (a.Dims() != 1) return u"the array has " + IntToText(a.Dims()) + u" dimensions; an event needs one";
    const ArrayData::Bound b = a.Bounds(0);
    return u"the array has no " + which + u" (bounds " + IntToText(b.low) + u".." + IntToText(b.high) + u")";
}

}  // namespace veltrane

namespace veltrane {

std::optional<TEventTexts> EventTextsOf(Value&& SAData) {
    // A reference shares its target with whoever else holds it: nothing is taken from there.
    if (SAData.IsByRef() || !SAData.IsArray()) return EventTextsOf(std::as_const(SAData));
    ArrayData& a = SAData.ArrayRef();
    TEventTexts texts;
    texts.Message = TakeElementText(a, 0);
    texts.Data = TakeElementText(a, 1);
    return texts;
}

}  // namespace veltrane
