#pragma once
// Format: the platform-style text formatter ("%d", "%-8s", "%.2f", "%*d", "%1:s" ...) over a typed
// argument list, reading the module format settings for the decimal separator.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/Exceptions.h"

namespace veltrane {

// A format that does not fit its arguments (unknown directive, missing argument, wrong kind).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// One typed argument. Integers keep their signedness, texts are UTF-16.
class FormatArg {
public:
    using Storage = std::variant<int64_t, uint64_t, double, std::u16string_view, const void*>;

    FormatArg(int v) : v_(int64_t{v}) {}
    FormatArg(long v) : v_(int64_t{v}) {}
    FormatArg(long long v) : v_(int64_t{v}) {}
    FormatArg(unsigned v) : v_(uint64_t{v}) {}
    FormatArg(unsigned long v) : v_(uint64_t{v}) {}
    FormatArg(unsigned long long v) : v_(uint64_t{v}) {}
    FormatArg(double v) : v_(v) {}
    FormatArg(std::u16string_view v) : v_(v) {}
    FormatArg(const std::u16string& v) : v_(std::u16string_view(v)) {}
    FormatArg(const char16_t* v) : v_(std::u16string_view(v ? v : u"")) {}
    FormatArg(const void* v) : v_(v) {}
    // A narrow literal is almost always a mistake for u"..."; refuse it at compile time.
    FormatArg(const char*) = delete;
    FormatArg(bool) = delete;

    const Storage& Get() const noexcept { return v_; }

private:
    Storage v_;
};

// Directives: %[index:][-][width][.precision]type with type one of d u x e f g n m p s;
// width and precision may be '*' (taken from the next integer argument); "%%" is '%'.
// Raises EConvertError on a malformed directive or an argument of the wrong kind.
std::u16string Format(std::u16string_view fmt, std::span<const FormatArg> args);
inline std::u16string Format(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
    return Format(fmt, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace veltrane
