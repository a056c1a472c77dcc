#include "base/EventTexts.h"

#include "base/Value.h"
#include "base/WideString.h"

namespace veltrane {

namespace {
std::u16string ElementText(const ArrayData& a, int32_t index) {
    Value element;
    try {
        element = a.Get(index);
    } catch (const Exception& e) {
        throw EEventElement(index, EEventElement::TFault::NoSuchElement, e.Message());
    }
    try {
        return element.ToText();
    } catch (const Exception& e) {
        throw EEventElement(index, EEventElement::TFault::NoTextForm, e.Message());
    }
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
