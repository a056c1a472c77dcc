#pragma once
// The library's failures: exceptions carrying a UTF-16 message, as the host sees it.
#include <exception>
#include <string>
#include <string_view>

#include "base/WideString.h"  // VELTRANE_ASSERT converts __FILE__

namespace veltrane {

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    const std::u16string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::u16string message_;
    std::string utf8_;
};

// A programming error; its message is "<message> (<source>, line <n>)".
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void AssertionFailure(std::u16string_view message, std::u16string_view source, int line);

// Asserts like the platform's Assert: message plus this file and line.
#define VELTRANE_ASSERT(cond, msg)                                                              \
    do {                                                                                        \
        if (!(cond)) ::veltrane::AssertionFailure((msg), ::veltrane::Utf8ToUtf16(__FILE__), __LINE__); \
    } while (0)

}  // namespace veltrane
