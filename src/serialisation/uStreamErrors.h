#pragma once
// Failures of the byte buffer, the stream and the value encoding. Every one carries the text the
// host or a log shows; the format error also says which fault in the payload was found, so
// callers and tests can tell a cut-off payload from a hostile header.
#include <cstdint>
#include <string_view>

#include "base/Exceptions.h"

namespace veltrane {

inline constexpr std::u16string_view SReadError = u"Ошибка чтения потока. ";
inline constexpr std::u16string_view SFormatError = u"Ошибка в формате данных потока.";
inline constexpr std::u16string_view SByteArrayDims = u"Байтовый массив может иметь только одно измерение.";
inline constexpr std::u16string_view SArrayDims = u"Допустимы массивы только с одним или двумя измерениями.";
inline constexpr std::u16string_view SStreamTooLarge = u"Stream size limit exceeded: 2147483647 bytes";

// An array that the encoding cannot carry (a byte array of more than one dimension, or any
// other array of more than two).
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// What was wrong with a payload (or, for NotConvertible, with a value to encode).
enum class TFormatFault : uint8_t {
    UnknownTag,          // a tag that the encoding does not define
    Truncated,           // the payload ends inside a value
    InconsistentHeader,  // bounds below low - 1, or more elements than bytes remain
    TooDeep,             // arrays nested deeper than MaxNestingDepth
    NotConvertible,      // encoder: a value of a kind without a text form
    TooLarge,            // the decoded value would take more memory than its allowance leaves
};

// The format error: always the message "Ошибка в формате данных потока.".
class EStreamFormatError : public Exception {
public:
    explicit EStreamFormatError(TFormatFault fault) : Exception(std::u16string(SFormatError)), fault_(fault) {}
    TFormatFault Fault() const noexcept { return fault_; }

private:
    TFormatFault fault_;
};

// A buffer or stream would pass the 32-bit size that its counters hold.
class EStreamSizeError : public Exception {
public:
    EStreamSizeError() : Exception(std::u16string(SStreamTooLarge)) {}
};

}  // namespace veltrane
