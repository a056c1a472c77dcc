/*
 * Builds the exceptions' messages: Exception keeps a UTF-8 copy for what().
 */
#include "base/Exceptions.h"

#include "base/WideString.h"

namespace veltrane {

// utf8_ is built from message_, not from the moved-from parameter; members are initialised in
// declaration order.
Exception::Exception(std::u16string message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

void AssertionFailure(std::u16string_view message, std::u16string_view source, int line) {
    // The platform's assertion text: "%s (%s, line %d)".
    std::u16string text;
    text.reserve(message.size() + source.size() + 24);
    text.append(message).append(u" (").append(source).append(u", line ").append(IntToText(line)).append(u")");
    throw EAssertionFailed(std::move(text));
}

}  // namespace veltrane
