/*
 * Explains in words why a value would raise no event at the component, using the component's own
 * decoding rather than a copy of its rules. WhyNoEvent encodes the vc_value with the client
 * encoder, decodes the bytes with BufferToSAData and asks EventTextsOf for the event texts. A
 * thrown EEventElement names the element at fault, and the helpers turn it back into a message
 * about the original vc_value by reading its kind, bounds and elements directly.
 */
#include "EventCheck.h"

#include <memory>

#include "base/EventTexts.h"
#include "base/Value.h"
#include "serialisation/uSATransfer.h"

namespace veltrane {

namespace {

// Answers a phrase with its article, ready to follow "is"; a kind the switch does not list falls
// through to "a value".
std::string KindName(const vc_value& v) {
    switch (v.kind) {
    case VC_EMPTY: return "empty";
    case VC_NULL: return "null";
    case VC_INT64: return "an integer";
    case VC_DOUBLE: return "a number";
    case VC_SINGLE: return "a single";
    case VC_CURRENCY: return "a currency amount";
    case VC_DATE: return "a date";
    case VC_BOOL: return "a boolean";
    case VC_TEXT: return "a text";
    case VC_STRING8: return "an 8-bit text";
    case VC_BYTES: return "a byte array";
    case VC_ARRAY: return v.u.array.dims == 2 ? "a two-dimensional array" : "an array";
    }
    return "a value";
}

std::string Bounds(int32_t low, int32_t high) { return std::to_string(low) + ".." + std::to_string(high); }

std::string MissingElement(const vc_value& v, int32_t index) {
    if (v.kind == VC_ARRAY && v.u.array.dims == 2)
        return "the value is a two-dimensional array; an event needs one dimension with elements 0 and 1";
    // Byte arrays store a low bound and a length, so the high bound is derived in 64 bits: low 1
    // with 3 bytes gives 1..3, and low 1 with 0 bytes gives high 0, which is below low and so
    // reports an empty array.
    const int32_t low = v.kind == VC_BYTES ? v.u.bytes.low : v.u.array.low[0];
    const int32_t high = v.kind == VC_BYTES ? static_cast<int32_t>(low + static_cast<int64_t>(v.u.bytes.len) - 1)
                                            : v.u.array.high[0];
    if (high < low)
        return "the array is empty; an event needs elements 0 and 1";
    return "the array has no element " + std::to_string(index) + " (its bounds are " + Bounds(low, high) +
           "); an event needs elements 0 and 1";
}

std::string ElementWithoutText(const vc_value& v, int32_t index, const std::u16string& detail) {
    const std::string which = "element " + std::to_string(index);
    if (v.kind == VC_ARRAY) {
        // The index counts from the array's own low bound, so subtracting low gives the slot: low
        // 1 and element 1 read items[0].
        const vc_value& e = v.u.array.items[index - v.u.array.low[0]];
        switch (e.kind) {
        case VC_NULL:
        case VC_ARRAY:
        case VC_BYTES:
            return which + " is " + KindName(e) + ", which has no text form";
        case VC_DATE:
            return which + " is a date outside 0100-01-01..9999-12-31, which has no text form";
        default:
            break;
        }
    }
    // Kinds not singled out above, and byte arrays, fall back to the decoder's own message.
    return which + " has no text form: " + Utf16ToUtf8(detail);
}

}  // namespace

std::optional<std::string> WhyNoEvent(const vc_value& v) {
    vc_buffer payload{};
    // Frees the encoded buffer on every way out, including the catch branches.
    std::unique_ptr<vc_buffer, void (*)(vc_buffer*)> owner(&payload, vc_buffer_free);
    const vc_error e = vc_encode(&v, &payload);
    if (e != VC_OK)
        return std::string("it cannot be encoded: ") + vc_strerror(e);
    try {
        const Value decoded = BufferToSAData(payload.data, static_cast<int32_t>(payload.size));
        // An empty answer from EventTextsOf means the decoded value is not an array at all.
        if (!EventTextsOf(decoded))
            return "the value is " + KindName(v) + ", not an array";
        return std::nullopt;
    } catch (const EEventElement& x) {
        // A missing element is described from the bounds; any other element fault means the
        // element exists but has no text form.
        return x.Fault == EEventElement::TFault::NoSuchElement ? MissingElement(v, x.Element)
                                                                : ElementWithoutText(v, x.Element, x.Message());
    } catch (const Exception& x) {
        // Any other library exception means the decode itself failed.
        return "the component would drop it: " + Utf16ToUtf8(x.Message());
    }
}

}  // namespace veltrane
