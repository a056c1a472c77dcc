// Fuzz target for the payload decoder (BufferToSAData) with a round-trip check.
#include "fuzz/fuzz_decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "base/WideString.h"
#include "serialisation/uSATransfer.h"

namespace veltrane::fuzz {

namespace {

// Picks the smallest integer kind whose range holds v: 300 is above INT8_MAX (127) but within the
// int16 range, so it gets I2.
uint16_t NarrowestKind(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) return vt::I1;
    if (v >= INT16_MIN && v <= INT16_MAX) return vt::I2;
    if (v >= INT32_MIN && v <= INT32_MAX) return vt::I4;
    return vt::I8;
}

// Equal, except that an integer comes back in the narrowest kind that holds it (a payload may
// spell 5 in four bytes; the encoder spells it in one).
bool SameAfterRoundTrip(const Value& first, const Value& again) {
    // Arrays must match in type, dimension count, element count and every bound. Byte arrays are
    // then compared whole, and other arrays element by element, so nested integers get the same
    // narrowing allowance.
    if (first.IsArray()) {
        if (!again.IsArray() || first.Type() != again.Type()) return false;
        const ArrayData& a = first.ArrayRef();
        const ArrayData& b = again.ArrayRef();
        if (a.Dims() != b.Dims() || a.Count() != b.Count()) return false;
        for (int d = 0; d < a.Dims(); ++d)
            if (a.Low(d) != b.Low(d) || a.High(d) != b.High(d)) return false;
        if (a.IsBytes()) return a == b;
        for (size_t i = 0; i < a.Count(); ++i)
            if (!SameAfterRoundTrip(a.At(i), b.At(i))) return false;
        return true;
    }
    switch (first.Kind()) {
        case vt::I1:
        case vt::I2:
        case vt::I4:
        case vt::I8:
            // An integer matches only if it comes back in the narrowest kind for its value. For
            // example, 5 first decoded as I4 must return as I1.
            return again.Kind() == NarrowestKind(first.IntValue()) && again.IntValue() == first.IntValue();
        default:
            return first == again;
    }
}

std::string Describe(const std::exception& e) {
    // The project's Exception carries a UTF-16 message, which is converted to UTF-8; any other
    // exception uses what().
    if (auto* v = dynamic_cast<const Exception*>(&e)) return Utf16ToUtf8(v->Message());
    return e.what();
}

}  // namespace

std::string CheckDecode(const uint8_t* data, size_t size) {
    // The decoder takes an int32 count, so an input longer than that is not decoded and counts as
    // passing.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
    const auto count = static_cast<int32_t>(size);
    Value first;
    try {
        first = BufferToSAData(data, count);
    } catch (const EStreamFormatError&) {
        return {};  // refused, as it should be
    } catch (const std::exception& e) {
        // Any exception other than the format error is a fault.
        return "decode raised something other than the format error: " + Describe(e);
    }
    try {
        // The stream's own decoder agrees with the one over the caller's bytes.
        TSerializeStream in;
        // The same bytes are fed through a stream and ReadArray, and the result must equal what
        // BufferToSAData gave.
        in.Write(data, count);
        Value viaStream;
        in.ReadArray(viaStream);
        if (!(viaStream == first)) return "ReadArray and BufferToSAData disagree";

        TSerializeStream once;
        once.WriteArray(first);
        const Value again = BufferToSAData(once.Memory(), once.Size());
        // This uses SameAfterRoundTrip rather than == because the encoder may narrow integers.
        if (!SameAfterRoundTrip(first, again)) return "decode(encode(v)) differs from v";
        TSerializeStream twice;
        twice.WriteArray(again);
        // Sizes are compared first, so memcmp reads only bytes both buffers hold.
        if (twice.Size() != once.Size() || std::memcmp(twice.Memory(), once.Memory(), static_cast<size_t>(once.Size())) != 0)
            return "re-encoding is not stable";
    } catch (const std::exception& e) {
        // After a successful decode, even the format error counts as a fault.
        return "round trip raised: " + Describe(e);
    }
    return {};
}

}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = veltrane::fuzz::CheckDecode(data, size);
    // A fault is printed and abort() stops the run, so libFuzzer keeps the input.
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_decode: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
