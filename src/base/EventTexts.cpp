#include "base/EventTexts.h"

#include "base/Value.h"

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

}  // namespace veltrane
