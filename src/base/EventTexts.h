#pragma once
// Which received values raise an external event, and with which texts: elements 0 and 1 of an
// array, each in its standard text form. The bridge raises its events through this, and the
// sender checks a value with it before sending, so both decide alike.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Exceptions.h"

namespace veltrane {

class Value;

struct TEventTexts {
    std::u16string Message;  // element 0
    std::u16string Data;     // element 1
};

// An array that raises no event: element 0 or 1 is missing (the bounds do not include it, or the
// array has two dimensions) or has no text form (null, an array, a date out of range...). The
// message is that of the failed step.
class EEventElement : public Exception {
public:
    enum class TFault { NoSuchElement, NoTextForm };
    EEventElement(int32_t element, TFault fault, std::u16string message)
        : Exception(std::move(message)), Element(element), Fault(fault) {}
    int32_t Element;
    TFault Fault;
};

// The texts of the event a received value raises. Nothing for a value that is not an array (no
// event, and no failure either); throws EEventElement for an array without elements 0 and 1
// that have a text form. The elements are addressed by index: the array keeps the bounds its
// sender gave it.
std::optional<TEventTexts> EventTextsOf(const Value& SAData);
// The same, moving texts out of the elements instead of copying them where the elements are
// texts of a one-dimensional array of Values; SAData is left in a valid but unspecified state.
std::optional<TEventTexts> EventTextsOf(Value&& SAData);

// Why a received value raises no event, for a diagnostic line: the value is not an array
// (failure null), or the failure EventTextsOf threw for it.
std::u16string WhyNoEvent(const Value& SAData, const EEventElement* failure);

}  // namespace veltrane
