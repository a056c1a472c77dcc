/*
 * Implements the dynamic Value type: factories, raw access, coercion between kinds, equality, and
 * the ArrayData storage behind array values. A Value is a tagged union: type_ holds the kind plus
 * Array/ByRef flags, and held_ says which union member is alive (nothing, a UTF-16 string, an
 * 8-bit string, an owned ArrayData, or a shared reference). Every coercion first follows the
 * reference chain, then switches on the target's kind, and funnels failures into CannotConvert or
 * Overflow. Array elements live either in a byte vector (UI1 arrays) or in raw storage whose first
 * built_ slots hold constructed Values.
 */
#include "base/Value.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/BaseUnit.h"
#include "base/Exceptions.h"
#include "base/ValueText.h"
#include "base/WideString.h"

namespace veltrane {

namespace {

// A chain of references longer than this is taken for a loop.
constexpr int kMaxRefChain = 64;

// Texts longer than this are not numbers (saves parsing megabytes of digits).
constexpr size_t kMaxNumberText = 512;

// The message names both kinds through VarTypeAsText, so flag bits such as Ref or Array show up in
// the text.
[[noreturn]] void CannotConvert(uint16_t from, uint16_t to) {
    throw Exception(u"Could not convert variant of type (" + VarTypeAsText(from) + u") into type (" +
                    VarTypeAsText(to) + u")");
}

[[noreturn]] void Overflow(uint16_t from, uint16_t to) {
    throw Exception(u"Overflow while converting variant of type (" + VarTypeAsText(from) + u") into type (" +
                    VarTypeAsText(to) + u")");
}

[[noreturn]] void ArrayCreateError() { throw Exception(u"Error creating variant or safe array"); }
[[noreturn]] void ArrayBoundsError() { throw Exception(u"Variant or safe array index out of bounds"); }
[[noreturn]] void InvalidOp() { throw Exception(u"Invalid variant operation"); }

// Rounds half to even, as the platform's coercions do, and refuses what int64 cannot hold.
bool RoundToInt64(double x, int64_t& out) noexcept {
    // NaN and the infinities have no integer value, so they count as overflow rather than
    // rounding.
    if (!std::isfinite(x)) return false;
    const double r = std::nearbyint(x);  // default rounding mode: to nearest, ties to even
    // 2^63 is exactly representable as a double but int64 max is not, so the upper test must be
    // >=; for example 2.5 rounds to 2 and 3.5 to 4.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(r);
    return true;
}

bool RoundToUInt64(double x, uint64_t& out) noexcept {
    if (!std::isfinite(x)) return false;
    const double r = std::nearbyint(x);
    // 2^64 is the first double beyond uint64; negatives are refused after rounding, so -0.4 rounds
    // to -0.0, passes, and gives 0.
    if (r < 0 || r >= 18446744073709551616.0) return false;
    out = static_cast<uint64_t>(r);
    return true;
}

// Currency (scaled by 10000) to an integer, half to even.
int64_t CurrencyToInt(int64_t scaled) noexcept {
    // C++ division truncates toward zero, so q is the whole part and r the signed remainder.
    // Example: 25000 gives q=2, r=5000, q even, result 2; 35000 gives 4; -35000 gives q=-3, odd,
    // result -4.
    int64_t q = scaled / 10000;
    const int64_t r = scaled % 10000;  // same sign as scaled
    const int64_t ar = r < 0 ? -r : r;
    if (ar > 5000 || (ar == 5000 && (q & 1) != 0)) q += scaled < 0 ? -1 : 1;
    return q;
}

// A text read as a number: blanks around it, an optional sign, digits with at most one
// decimal separator (the module's or '.'), an optional exponent. Integers that fit 64 bits
// stay exact.
struct ParsedNumber {
    // isInt means i holds the exact value; isUnsigned means u does; d is filled on every
    // successful parse and is the only result when both flags are false.
    bool isInt = false;
    bool isUnsigned = false;  // fits uint64 but not int64
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Maps the text to ASCII for std::from_chars, tries int64, then uint64, then double, so "+5" gives
// int 5, "18446744073709551615" gives unsigned, and "1,5" with a comma separator gives double 1.5.
bool ParseNumber(std::u16string_view s, ParsedNumber& out) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    // The length cap is applied after trimming, so surrounding blanks do not count toward it.
    if (s.empty() || s.size() > kMaxNumberText) return false;
    // Both the module's separator and '.' become '.', so either is accepted whatever the settings
    // say.
    const char16_t sep = FormatSettings().DecimalSeparator;
    std::string a;
    a.reserve(s.size());
    // Only digits, signs, 'e'/'E' and separators pass this filter; misplaced ones such as "1-2" or
    // "1..2" are left for from_chars to reject by not consuming the whole text.
    for (char16_t c : s) {
        if (c >= u'0' && c <= u'9') a.push_back(static_cast<char>(c));
        else if (c == u'-' || c == u'+' || c == u'e' || c == u'E') a.push_back(static_cast<char>(c));
        else if (c == sep || c == u'.') a.push_back('.');
        else return false;
    }
    std::string_view v = a;
    // from_chars takes no leading '+'; a second sign after it is still refused below.
    if (v.front() == '+') v.remove_prefix(1);
    // Refuses "++5" and "+-5"; a lone "+" leaves v empty and is refused too.
    if (v.empty() || v.front() == '+' || (a.front() == '+' && v.front() == '-')) return false;
    const char* b = v.data();
    const char* e = v.data() + v.size();
    {
        int64_t i = 0;
        auto r = std::from_chars(b, e, i);
        // Requiring r.ptr == e means "1.5" or "1e3" fail here, since from_chars stops at the '.'
        // or 'e'.
        if (r.ec == std::errc() && r.ptr == e) {
            out.isInt = true, out.i = i, out.d = static_cast<double>(i);
            return true;
        }
        uint64_t u = 0;
        r = std::from_chars(b, e, u);
        if (r.ec == std::errc() && r.ptr == e) {
            out.isUnsigned = true, out.u = u, out.d = static_cast<double>(u);
            return true;
        }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    // Any unconsumed text is a failure; out_of_range is still accepted so the magnitude can be
    // classified below.
    if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large for a double is an overflow for every target; too small is zero.
        const std::string_view text(b, static_cast<size_t>(e - b));
        const size_t ePos = text.find_first_of("eE");
        const std::string_view mantissa = text.substr(0, ePos);
        // With an exponent, a negative exponent means underflow. Without one, underflow is only
        // possible when the whole part is zeros, for example "0." followed by 400 zeros and a 1,
        // which becomes 0.0.
        const bool tiny = ePos != std::string_view::npos
                              ? ePos + 1 < text.size() && text[ePos + 1] == '-'
                              : mantissa.substr(0, mantissa.find('.')).find_first_not_of("-0") == std::string_view::npos;
        // An overflowing text keeps its sign as an infinity, which the callers report as Overflow.
        d = tiny ? 0.0 : (text.front() == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    out.d = d;
    return true;
}

// Folds only ASCII 'A'..'Z', so other letters must match exactly.
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Kinds missing here, such as Empty, Null, Dispatch, Unknown and Decimal, make the ArrayData
// constructor throw.
bool ArrayElementKindAllowed(uint16_t k) noexcept {
    switch (k) {
        case vt::I2: case vt::I4: case vt::R4: case vt::R8: case vt::Currency: case vt::Date:
        case vt::BStr: case vt::Error: case vt::Bool: case vt::Variant:
        case vt::I1: case vt::UI1: case vt::UI2: case vt::UI4: case vt::I8: case vt::UI8:
        case vt::String: case vt::UString:
            return true;
        default:
            return false;
    }
}

// Error gets its own case because converting Empty to Error throws in ConvertTo; Variant elements
// start out Empty.
Value ZeroOf(uint16_t kind) {
    switch (kind) {
        case vt::Variant: return Value();
        case vt::Error: return Value::Error(0);
        default: return Value().ConvertTo(kind);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Type names

std::u16string VarTypeAsText(uint16_t type) {
    // Flags come first, so a by-reference array of Integer reads "Ref Array Integer".
    std::u16string prefix;
    if (type & vt::ByRef) prefix += u"Ref ";
    if (type & vt::Array) prefix += u"Array ";
    const uint16_t k = type & vt::KindMask;
    const char16_t* name = nullptr;
    switch (k) {
        case vt::Empty: name = u"Empty"; break;
        case vt::Null: name = u"Null"; break;
        case vt::I2: name = u"Smallint"; break;
        case vt::I4: name = u"Integer"; break;
        case vt::R4: name = u"Single"; break;
        case vt::R8: name = u"Double"; break;
        case vt::Currency: name = u"Currency"; break;
        case vt::Date: name = u"Date"; break;
        case vt::BStr: name = u"OleStr"; break;
        case vt::Dispatch: name = u"Dispatch"; break;
        case vt::Error: name = u"Error"; break;
        case vt::Bool: name = u"Boolean"; break;
        case vt::Variant: name = u"Variant"; break;
        case vt::Unknown: name = u"Unknown"; break;
        case vt::Decimal: name = u"Decimal"; break;
        case vt::I1: name = u"ShortInt"; break;
        case vt::UI1: name = u"Byte"; break;
        case vt::UI2: name = u"Word"; break;
        case vt::UI4: name = u"Cardinal"; break;
        case vt::I8: name = u"Int64"; break;
        case vt::UI8: name = u"UInt64"; break;
        case vt::String: name = u"String"; break;
        case vt::UString: name = u"UnicodeString"; break;
        default: break;
    }
    if (name) return prefix + name;
    // A kind without a name prints as '$' and three hex digits from the low 12 bits, for example
    // 0x1A gives "$01A".
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    std::u16string code = u"$";
    for (int shift = 8; shift >= 0; shift -= 4) code.push_back(hex[(k >> shift) & 0xF]);
    return prefix + code;
}

// ---------------------------------------------------------------------------------------------
// ArrayData

size_t ArrayData::CheckedCount(std::span<const Bound> bounds) {
    // At least one dimension and at most MaxDims; anything else throws before any state is
    // changed.
    if (bounds.empty() || bounds.size() > static_cast<size_t>(MaxDims)) ArrayCreateError();
    bool anyEmpty = false;
    for (const Bound& b : bounds) {
        // Computed in int64 so high-low+1 cannot overflow int32; high = low-1 is an empty
        // dimension, and anything lower is an error.
        const int64_t extent = int64_t{b.high} - b.low + 1;
        if (extent < 0) ArrayCreateError();
        anyEmpty = anyEmpty || extent == 0;
    }
    // One empty dimension makes the whole array empty, so the other extents are not multiplied or
    // checked against MaxCount.
    if (anyEmpty) return 0;
    uint64_t count = 1;
    for (const Bound& b : bounds) {
        // count <= MaxCount < 2^31 and extent <= 2^32: the product fits 64 bits.
        count *= static_cast<uint64_t>(int64_t{b.high} - b.low + 1);
        if (count > MaxCount) ArrayCreateError();
    }
    return static_cast<size_t>(count);
}

// CheckedCount runs first, so bad bounds throw before count_, dims_ or bounds_ change.
void ArrayData::SetBounds(std::span<const Bound> bounds) {
    count_ = CheckedCount(bounds);
    dims_ = static_cast<int>(bounds.size());
    std::copy(bounds.begin(), bounds.end(), bounds_);
}

// Only raw memory is taken; no Value is constructed, so built_ must track how many slots are live.
// With count_ zero, values_ is left as it is.
void ArrayData::AllocateValues() {
    if (count_ > 0) {
        values_ = static_cast<Value*>(::operator new(count_ * sizeof(Value)));
        ownsValues_ = true;
    }
}

// Destroys exactly the built_ constructed elements, then frees the block only if this object
// allocated it.
void ArrayData::DestroyValues() noexcept {
    std::destroy_n(values_, built_);
    if (ownsValues_) ::operator delete(values_);
    values_ = nullptr;
    built_ = 0;
    ownsValues_ = false;
}

ArrayData::~ArrayData() { DestroyValues(); }

ArrayData::ArrayData(uint16_t elemKind, std::span<const Bound> bounds)
    : elemKind_(elemKind), dims_(0), bounds_{}, count_(0) {
    // The kind is checked before SetBounds, so a refused kind never allocates.
    if (!ArrayElementKindAllowed(elemKind)) ArrayCreateError();
    SetBounds(bounds);
    // UI1 arrays keep their elements as plain zeroed bytes; values_ is never allocated for them.
    if (IsBytes()) {
        bytes_.assign(count_, 0);
        return;
    }
    // The zero is built once and copied into each slot; if a copy throws, the catch destroys the
    // slots already built and frees the block before rethrowing.
    const Value zero = ZeroOf(elemKind);
    AllocateValues();
    try {
        for (; built_ < count_; ++built_) ::new (static_cast<void*>(values_ + built_)) Value(zero);
    } catch (...) {
        DestroyValues();
        throw;
    }
}

// Adopts storage allocated by the caller and constructs no elements; bounds are not checked here,
// so they must already have passed CheckedCount.
ArrayData::ArrayData(Shell, std::span<const Bound> bounds, size_t count, Value* storage) noexcept
    : elemKind_(vt::Variant), dims_(static_cast<int>(bounds.size())), bounds_{}, count_(count), values_(storage) {
    std::copy(bounds.begin(), bounds.end(), bounds_);
}

// bytes_ is copied in the init list; for Value arrays only o's first o.built_ elements are copied,
// in order.
ArrayData::ArrayData(const ArrayData& o)
    : elemKind_(o.elemKind_), dims_(o.dims_), count_(o.count_), bytes_(o.bytes_) {
    std::copy(std::begin(o.bounds_), std::end(o.bounds_), std::begin(bounds_));
    if (o.IsBytes()) return;
    AllocateValues();
    try {
        for (; built_ < o.built_; ++built_) ::new (static_cast<void*>(values_ + built_)) Value(o.values_[built_]);
    } catch (...) {
        DestroyValues();
        throw;
    }
}

// The copy is made before anything in *this changes, so a throwing element copy leaves this object
// as it was.
ArrayData& ArrayData::operator=(const ArrayData& o) {
    if (this == &o) return *this;
    ArrayData copy(o);
    // Old elements are freed first; values_ is null afterwards, so a copy that owns nothing (empty
    // or byte array) leaves this object with no element storage.
    DestroyValues();
    elemKind_ = copy.elemKind_;
    dims_ = copy.dims_;
    std::copy(std::begin(copy.bounds_), std::end(copy.bounds_), std::begin(bounds_));
    count_ = copy.count_;
    bytes_.swap(copy.bytes_);
    // After the swap the temporary holds the already-released null state, so its destructor frees
    // nothing that this object uses.
    if (copy.ownsValues_) {
        std::swap(values_, copy.values_);
        std::swap(built_, copy.built_);
        std::swap(ownsValues_, copy.ownsValues_);
    }
    return *this;
}

ArrayData::ArrayData(int32_t low, std::span<const uint8_t> bytes)
    : elemKind_(vt::UI1), dims_(0), bounds_{}, count_(0) {
    // Computed in int64 so a range running past int32 max is caught. Example: low = 2147483647
    // with two bytes gives high = 2^31 and is refused.
    const int64_t high = int64_t{low} + static_cast<int64_t>(bytes.size()) - 1;
    if (bytes.size() > MaxCount || high > std::numeric_limits<int32_t>::max()) ArrayCreateError();
    const Bound b[] = {{low, static_cast<int32_t>(high)}};
    SetBounds(b);
    bytes_.assign(bytes.begin(), bytes.end());
}

// The element count must equal the product of the extents exactly; elements are moved in order of
// flat position.
ArrayData::ArrayData(std::span<const Bound> bounds, std::vector<Value>&& elements)
    : elemKind_(vt::Variant), dims_(0), bounds_{}, count_(0) {
    SetBounds(bounds);
    if (elements.size() != count_) ArrayCreateError();
    AllocateValues();
    for (; built_ < count_; ++built_) ::new (static_cast<void*>(values_ + built_)) Value(std::move(elements[built_]));
}

bool ArrayData::IsBytes() const noexcept { return elemKind_ == vt::UI1; }

ArrayData::Bound ArrayData::Bounds(int dim) const {
    if (dim < 0 || dim >= dims_) ArrayBoundsError();
    return bounds_[dim];
}

// Row-major: the last index varies fastest. Example: bounds [1..2][0..2], indices (2,1): pos =
// (2-1) = 1, then 1*3 + 1 = 4.
size_t ArrayData::Position(std::span<const int32_t> indices) const {
    if (indices.size() != static_cast<size_t>(dims_)) ArrayBoundsError();
    uint64_t pos = 0;
    for (int d = 0; d < dims_; ++d) {
        const Bound b = bounds_[d];
        // Each index is checked against its own dimension, so pos always stays below count_.
        if (indices[d] < b.low || indices[d] > b.high) ArrayBoundsError();
        const uint64_t extent = static_cast<uint64_t>(int64_t{b.high} - b.low + 1);
        pos = pos * extent + static_cast<uint64_t>(int64_t{indices[d]} - b.low);
    }
    return static_cast<size_t>(pos);
}

Value ArrayData::Get(std::span<const int32_t> indices) const {
    const size_t pos = Position(indices);
    // Byte arrays hand out a fresh UI1 Value, so writes to the result do not reach the array.
    if (IsBytes()) return Value::Integer(vt::UI1, bytes_[pos]);
    return values_[pos];
}

void ArrayData::Put(std::span<const int32_t> indices, Value v) {
    const size_t pos = Position(indices);
    if (IsBytes()) {
        // ConvertTo(UI1) range-checks to 0..255, so the narrowing cast cannot wrap; 300 throws
        // Overflow instead.
        bytes_[pos] = static_cast<uint8_t>(v.ConvertTo(vt::UI1).IntValue());
    } else if (elemKind_ == vt::Variant) {
        // Variant arrays store the value as given, including references and nested arrays.
        values_[pos] = std::move(v);
    } else {
        // Typed arrays keep every element in their element kind, converting on write and throwing
        // if it does not fit.
        values_[pos] = v.ConvertTo(elemKind_);
    }
}

Value ArrayData::Get(int32_t i) const {
    const int32_t idx[] = {i};
    return Get(idx);
}
Value ArrayData::Get(int32_t i, int32_t j) const {
    const int32_t idx[] = {i, j};
    return Get(idx);
}
void ArrayData::Put(int32_t i, Value v) {
    const int32_t idx[] = {i};
    Put(idx, std::move(v));
}
void ArrayData::Put(int32_t i, int32_t j, Value v) {
    const int32_t idx[] = {i, j};
    Put(idx, std::move(v));
}

// At takes a flat position, as computed by Position, rather than indices; byte arrays have no
// Value slots and refuse it.
const Value& ArrayData::At(size_t pos) const {
    if (IsBytes()) InvalidOp();
    if (pos >= count_) ArrayBoundsError();
    return values_[pos];
}
Value& ArrayData::At(size_t pos) {
    if (IsBytes()) InvalidOp();
    if (pos >= count_) ArrayBoundsError();
    return values_[pos];
}

// An empty byte vector yields null rather than a pointer into empty storage.
uint8_t* ArrayData::Bytes() noexcept { return bytes_.empty() ? nullptr : bytes_.data(); }
const uint8_t* ArrayData::Bytes() const noexcept { return bytes_.empty() ? nullptr : bytes_.data(); }

bool ArrayData::operator==(const ArrayData& o) const {
    if (elemKind_ != o.elemKind_ || dims_ != o.dims_) return false;
    for (int d = 0; d < dims_; ++d)
        if (bounds_[d].low != o.bounds_[d].low || bounds_[d].high != o.bounds_[d].high) return false;
    // Elements are compared over each side's constructed range; byte arrays have no built
    // elements, so for them only bytes_ decides.
    return std::equal(values_, values_ + built_, o.values_, o.values_ + o.built_) && bytes_ == o.bytes_;
}

// ---------------------------------------------------------------------------------------------
// Value: life cycle

void Value::CopyHeldFrom(const Value& o) {
    // Only the union member is written; held_ and type_ are not touched here. A Ref copy shares
    // the same target Value, so writes through either copy reach one object.
    switch (o.held_) {
        case Held::Wide: ::new (static_cast<void*>(&wide_)) std::u16string(o.wide_); break;
        case Held::Ansi: ::new (static_cast<void*>(&ansi_)) std::string(o.ansi_); break;
        case Held::Array:  // deep copy
            ::new (static_cast<void*>(&array_)) std::unique_ptr<ArrayData>(std::make_unique<ArrayData>(*o.array_));
            break;
        case Held::Ref:  // a reference stays a reference
            ::new (static_cast<void*>(&ref_)) std::shared_ptr<Value>(o.ref_);
            break;
        case Held::None: bits_ = o.bits_; break;
    }
}

// Ends the life of the active union member but leaves held_ unchanged.
void Value::DestroyShared() noexcept {
    switch (held_) {
        case Held::Array: array_.~unique_ptr(); break;
        case Held::Ref: ref_.~shared_ptr(); break;
        case Held::Wide: wide_.~basic_string(); break;
        case Held::Ansi: ansi_.~basic_string(); break;
        case Held::None: break;
    }
}

// The end of a chain of references, or nullptr when the chain is broken or loops.
const Value* Value::FollowRefs() const noexcept {
    // A chain of 64 or more ByRef links, a ByRef without a held reference, or a null target all
    // yield nullptr.
    const Value* p = this;
    for (int i = 0; i < kMaxRefChain && (p->type_ & vt::ByRef); ++i) {
        if (p->held_ != Held::Ref || !p->ref_) return nullptr;
        p = p->ref_.get();
    }
    return (p->type_ & vt::ByRef) ? nullptr : p;
}

const Value& Value::DerefChain() const noexcept {
    if (const Value* p = FollowRefs()) return *p;
    // Broken or looping chains read as Empty.
    static const Value empty;
    return empty;
}

Value& Value::DerefChainMut() noexcept {
    if (const Value* p = FollowRefs()) return const_cast<Value&>(*p);
    // A looping chain: writes go to a scratch Value, never to a shared stand-in.
    static thread_local Value scratch;
    // Reset on every call, so a write through one broken chain is not seen by a later read; the
    // reference stays valid only until the next call on the same thread.
    scratch = Value();
    return scratch;
}

// ---------------------------------------------------------------------------------------------
// Value: factories

void Value::NotAnIntegerKind(uint16_t kind) {
    throw Exception(u"Value::Integer: " + VarTypeAsText(kind) + u" is not an integer kind");
}

// The array_ union member is raw storage until the placement new here; held_ is set right after so
// destruction knows which member is alive.
Value Value::Array(uint16_t elemKind, std::span<const ArrayData::Bound> bounds) {
    auto a = std::make_unique<ArrayData>(elemKind, bounds);
    Value v;
    ::new (static_cast<void*>(&v.array_)) std::unique_ptr<ArrayData>(std::move(a));
    v.held_ = Held::Array;
    // The element kind sits in the kind bits beside the Array flag, so Integer elements give
    // Array|I4.
    v.type_ = static_cast<uint16_t>(vt::Array | elemKind);
    return v;
}

Value Value::ByteArray(int32_t low, std::span<const uint8_t> bytes) {
    auto a = std::make_unique<ArrayData>(low, bytes);
    Value v;
    ::new (static_cast<void*>(&v.array_)) std::unique_ptr<ArrayData>(std::move(a));
    v.held_ = Held::Array;
    v.type_ = static_cast<uint16_t>(vt::Array | vt::UI1);
    return v;
}

// The elements are not constructed here, and the ArrayData constructed in place records the
// storage pointer but constructs none of them.
Value Value::VariantArrayShell(std::span<const ArrayData::Bound> bounds) {
    // The ArrayData and its elements in one block: the elements start where the ArrayData ends.
    constexpr size_t head = (sizeof(ArrayData) + alignof(Value) - 1) / alignof(Value) * alignof(Value);
    // Both the ArrayData and the elements rely on the alignment operator new gives, which covers
    // max_align_t.
    static_assert(alignof(ArrayData) <= alignof(std::max_align_t) && alignof(Value) <= alignof(std::max_align_t));
    const size_t count = ArrayData::CheckedCount(bounds);  // refuses bad bounds before allocating
    // head rounds sizeof(ArrayData) up to a multiple of alignof(Value); for example 204 with
    // alignment 8 gives 208.
    void* block = ::operator new(head + count * sizeof(Value));
    auto* storage = reinterpret_cast<Value*>(static_cast<unsigned char*>(block) + head);
    std::unique_ptr<ArrayData> a(::new (block) ArrayData(ArrayData::Shell{}, bounds, count, count > 0 ? storage : nullptr));
    Value v;
    ::new (static_cast<void*>(&v.array_)) std::unique_ptr<ArrayData>(std::move(a));
    v.held_ = Held::Array;
    v.type_ = static_cast<uint16_t>(vt::Array | vt::Variant);
    return v;
}

// Unlike the shell, every element is built from the vector, and a count mismatch throws.
Value Value::VariantArray(std::span<const ArrayData::Bound> bounds, std::vector<Value> elements) {
    auto a = std::make_unique<ArrayData>(bounds, std::move(elements));
    Value v;
    ::new (static_cast<void*>(&v.array_)) std::unique_ptr<ArrayData>(std::move(a));
    v.held_ = Held::Array;
    v.type_ = static_cast<uint16_t>(vt::Array | vt::Variant);
    return v;
}

Value Value::Array1(uint16_t elemKind, int32_t low, int32_t high) {
    const ArrayData::Bound b[] = {{low, high}};
    return Array(elemKind, b);
}

// The type is the ByRef flag alone with zero kind bits; the target's kind is read by following
// ref_.
Value Value::ByRef(std::shared_ptr<Value> target) {
    if (!target) throw Exception(u"Value::ByRef: no target");
    Value v;
    ::new (static_cast<void*>(&v.ref_)) std::shared_ptr<Value>(std::move(target));
    v.held_ = Held::Ref;
    v.type_ = vt::ByRef;
    return v;
}

// Kinds with a factory of their own are refused, as are values carrying flag bits; the result has
// only type_ set and holds nothing.
Value Value::Opaque(uint16_t kind) {
    switch (kind) {
        case vt::Empty: case vt::Null: case vt::I2: case vt::I4: case vt::R4: case vt::R8:
        case vt::Currency: case vt::Date: case vt::BStr: case vt::Error: case vt::Bool:
        case vt::Variant: case vt::I1: case vt::UI1: case vt::UI2: case vt::UI4: case vt::I8:
        case vt::UI8: case vt::String: case vt::UString:
            throw Exception(u"Value::Opaque: " + VarTypeAsText(kind) + u" has a factory of its own");
        default:
            break;
    }
    // Any bit outside KindMask, such as Array or ByRef, is refused.
    if (kind & ~vt::KindMask) throw Exception(u"Value::Opaque: " + VarTypeAsText(kind) + u" is not a plain kind");
    Value v;
    v.type_ = kind;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Value: raw access

const std::u16string& Value::EmptyWide() noexcept {
    // A lasting empty string, so an empty text can be returned by reference.
    static const std::u16string empty;
    return empty;
}

const std::string& Value::EmptyAnsi() noexcept {
    static const std::string empty;
    return empty;
}

ArrayData& Value::ArrayRef() {
    Value& d = Deref();
    // Both the Array flag and an array actually held are required, after following references.
    if (!(d.type_ & vt::Array) || d.held_ != Held::Array || !d.array_) throw Exception(u"Variant is not an array");
    return *d.array_;
}

const ArrayData& Value::ArrayRef() const {
    const Value& d = Deref();
    if (!(d.type_ & vt::Array) || d.held_ != Held::Array || !d.array_) throw Exception(u"Variant is not an array");
    return *d.array_;
}

// ---------------------------------------------------------------------------------------------
// Value: coercions

int64_t Value::ToInt64() const {
    // Every coercion converts the end of the reference chain; the Array check reports Type()
    // rather than d's type.
    const Value& d = Deref();
    const uint16_t t = d.type_;
    if (t & vt::Array) CannotConvert(Type(), vt::I8);
    int64_t r = 0;
    switch (t) {
        case vt::Empty: return 0;
        // For these kinds bits_ read as int64 is taken as the value itself; Null and the opaque
        // kinds fall to the default and throw.
        case vt::I1: case vt::I2: case vt::I4: case vt::I8: case vt::UI1: case vt::UI2: case vt::UI4:
        case vt::Bool:
            return static_cast<int64_t>(d.bits_);
        case vt::UI8:
            // UI8 values above int64 max cannot be represented, so they overflow instead of
            // wrapping negative.
            if (d.bits_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) Overflow(t, vt::I8);
            return static_cast<int64_t>(d.bits_);
        case vt::R4:
            if (!RoundToInt64(d.SingleValue(), r)) Overflow(t, vt::I8);
            return r;
        case vt::R8: case vt::Date:
            if (!RoundToInt64(d.DoubleValue(), r)) Overflow(t, vt::I8);
            return r;
        case vt::Currency:
            return CurrencyToInt(static_cast<int64_t>(d.bits_));
        // Integer text stays exact; other numbers round half to even, so "2.5" gives 2 and "1e3"
        // gives 1000.
        case vt::BStr: case vt::UString: case vt::String: {
            ParsedNumber n;
            if (!ParseNumber(d.ToText(), n)) CannotConvert(t, vt::I8);
            if (n.isInt) return n.i;
            if (!RoundToInt64(n.d, r)) Overflow(t, vt::I8);
            return r;
        }
        default:
            CannotConvert(t, vt::I8);
    }
}

uint64_t Value::ToUInt64() const {
    const Value& d = Deref();
    const uint16_t t = d.type_;
    if (t & vt::Array) CannotConvert(Type(), vt::UI8);
    uint64_t r = 0;
    switch (t) {
        // UI8 passes through unchanged; text keeps the full uint64 range, so
        // "18446744073709551615" is exact.
        case vt::UI8: return d.bits_;
        case vt::R4:
            if (!RoundToUInt64(d.SingleValue(), r)) Overflow(t, vt::UI8);
            return r;
        case vt::R8: case vt::Date:
            if (!RoundToUInt64(d.DoubleValue(), r)) Overflow(t, vt::UI8);
            return r;
        case vt::BStr: case vt::UString: case vt::String: {
            ParsedNumber n;
            if (!ParseNumber(d.ToText(), n)) CannotConvert(t, vt::UI8);
            if (n.isUnsigned) return n.u;
            // A negative integer text such as "-1" overflows rather than wrapping.
            if (n.isInt) {
                if (n.i < 0) Overflow(t, vt::UI8);
                return static_cast<uint64_t>(n.i);
            }
            if (!RoundToUInt64(n.d, r)) Overflow(t, vt::UI8);
            return r;
        }
        default: {
            // Every other kind, including Empty and Currency, goes through ToInt64 and must not be
            // negative.
            const int64_t v = ToInt64();
            if (v < 0) Overflow(t, vt::UI8);
            return static_cast<uint64_t>(v);
        }
    }
}

double Value::ToDouble() const {
    const Value& d = Deref();
    const uint16_t t = d.type_;
    if (t & vt::Array) CannotConvert(Type(), vt::R8);
    switch (t) {
        case vt::Empty: return 0;
        case vt::I1: case vt::I2: case vt::I4: case vt::I8: case vt::UI1: case vt::UI2: case vt::UI4:
        case vt::Bool:
            return static_cast<double>(static_cast<int64_t>(d.bits_));
        case vt::UI8: return static_cast<double>(d.bits_);
        case vt::R4: return d.SingleValue();
        case vt::R8: case vt::Date: return d.DoubleValue();
        // Currency stores value times 10000, so 12345 gives 1.2345.
        case vt::Currency: return static_cast<double>(static_cast<int64_t>(d.bits_)) / 10000.0;
        case vt::BStr: case vt::UString: case vt::String: {
            ParsedNumber n;
            if (!ParseNumber(d.ToText(), n)) CannotConvert(t, vt::R8);
            // Only magnitudes too large become infinity in ParseNumber; underflow has already
            // become 0.0.
            if (std::isinf(n.d)) Overflow(t, vt::R8);
            return n.d;
        }
        default:
            CannotConvert(t, vt::R8);
    }
}

int64_t Value::ToCurrency() const {
    const Value& d = Deref();
    const uint16_t t = d.type_;
    if (t & vt::Array) CannotConvert(Type(), vt::Currency);
    // 922337203685477 is the largest whole value whose scaled form still fits int64.
    constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000;
    auto fromInt = [t](int64_t v) {
        if (v > kMaxWhole || v < -kMaxWhole) Overflow(t, vt::Currency);
        return v * 10000;
    };
    auto fromDouble = [t](double x) {
        int64_t r = 0;
        // Scaling happens before rounding, so 1.23456 becomes 12345.6 and rounds to 12346.
        if (!RoundToInt64(x * 10000.0, r)) Overflow(t, vt::Currency);
        return r;
    };
    switch (t) {
        case vt::Empty: return 0;
        case vt::I1: case vt::I2: case vt::I4: case vt::I8: case vt::UI1: case vt::UI2: case vt::UI4:
        case vt::Bool:
            return fromInt(static_cast<int64_t>(d.bits_));
        case vt::UI8:
            // Checked before the cast, so large UI8 values do not turn negative and slip past
            // fromInt.
            if (d.bits_ > static_cast<uint64_t>(kMaxWhole)) Overflow(t, vt::Currency);
            return fromInt(static_cast<int64_t>(d.bits_));
        case vt::R4: return fromDouble(d.SingleValue());
        case vt::R8: case vt::Date: return fromDouble(d.DoubleValue());
        case vt::Currency: return static_cast<int64_t>(d.bits_);
        case vt::BStr: case vt::UString: case vt::String: {
            ParsedNumber n;
            if (!ParseNumber(d.ToText(), n)) CannotConvert(t, vt::Currency);
            if (n.isInt) return fromInt(n.i);
            // A text too large for int64 is far beyond the currency range.
            if (n.isUnsigned) Overflow(t, vt::Currency);
            return fromDouble(n.d);
        }
        default:
            CannotConvert(t, vt::Currency);
    }
}

bool Value::ToBool() const {
    const Value& d = Deref();
    const uint16_t t = d.type_;
    if (t & vt::Array) CannotConvert(Type(), vt::Bool);
    switch (t) {
        case vt::Empty: return false;
        case vt::I1: case vt::I2: case vt::I4: case vt::I8: case vt::UI1: case vt::UI2: case vt::UI4:
        case vt::UI8: case vt::Bool: case vt::Currency:
            return d.bits_ != 0;
        case vt::R4: return d.SingleValue() != 0;
        case vt::R8: case vt::Date: return d.DoubleValue() != 0;
        case vt::BStr: case vt::UString: case vt::String: {
            std::u16string text = d.ToText();
            std::u16string_view s = text;
            while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
            while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
            if (EqualsIgnoreAsciiCase(s, u"true")) return true;
            if (EqualsIgnoreAsciiCase(s, u"false")) return false;
            ParsedNumber n;
            if (!ParseNumber(s, n)) CannotConvert(t, vt::Bool);
            // Example: "0" gives false, "2.5" gives true, and "1e-400" parses to 0.0 and gives
            // false; a value that fits only uint64 is never zero.
            return n.isInt ? n.i != 0 : n.isUnsigned ? true : n.d != 0;
        }
        default:
            CannotConvert(t, vt::Bool);
    }
}

Value Value::ConvertTo(uint16_t type) const {
    const Value& d = Deref();
    const uint16_t from = d.type_;
    // Arrays and references convert only to their own type, with the ByRef flag of the target
    // ignored; any other such request throws.
    if ((type & (vt::Array | vt::ByRef)) || (from & vt::Array)) {
        if ((type & ~vt::ByRef) == from) return d;
        CannotConvert(Type(), type);
    }
    // Each integer target is reached through ToInt64 and this range check, so "300" to UI1 throws
    // Overflow and 4294967295 to UI4 passes.
    auto ranged = [from, type](int64_t v, int64_t lo, int64_t hi) {
        if (v < lo || v > hi) Overflow(from, type);
        return Value::Integer(type, v);
    };
    switch (type) {
        case vt::Empty: return Value();
        case vt::Null: return Null();
        case vt::Variant: return d;
        case vt::I1: return ranged(ToInt64(), INT8_MIN, INT8_MAX);
        case vt::I2: return ranged(ToInt64(), INT16_MIN, INT16_MAX);
        case vt::I4: return ranged(ToInt64(), INT32_MIN, INT32_MAX);
        case vt::I8: return Integer(vt::I8, ToInt64());
        case vt::UI1: return ranged(ToInt64(), 0, UINT8_MAX);
        case vt::UI2: return ranged(ToInt64(), 0, UINT16_MAX);
        case vt::UI4: return ranged(ToInt64(), 0, UINT32_MAX);
        case vt::UI8: return UInt64(ToUInt64());
        case vt::R4: {
            const double x = ToDouble();
            // Only finite values beyond the float range overflow; an infinite double passes
            // through as an infinite float.
            if (std::isfinite(x) && std::fabs(x) > FLT_MAX) Overflow(from, type);
            return Single(static_cast<float>(x));
        }
        case vt::R8: return Double(ToDouble());
        case vt::Currency: return Currency(ToCurrency());
        case vt::Date: {
            const double x = ToDouble();
            // Written as !(in range) so NaN fails the test and overflows too.
            if (!(x >= kMinOleDate && x < kMaxOleDate)) Overflow(from, type);
            return Date(x);
        }
        case vt::Bool: return Bool(ToBool());
        case vt::BStr: return BStr(ToText());
        case vt::UString: return UString(ToText());
        case vt::String: return String(ToAnsi());
        // Error values convert only to themselves; CannotConvert never returns, so control cannot
        // reach the default label.
        case vt::Error:
            if (from == vt::Error) return d;
            CannotConvert(from, type);
        default:
            // Opaque kinds convert only to their own kind.
            if (from == type) return d;
            CannotConvert(from, type);
    }
}

bool Value::operator==(const Value& other) const {
    // Type() is compared before following references, so a reference and its plain target compare
    // unequal.
    if (Type() != other.Type()) return false;
    const Value& a = Deref();
    const Value& b = other.Deref();
    if (a.held_ != b.held_) return false;
    switch (a.held_) {
        // Held::None compares raw bits, so doubles compare by bit pattern: 0.0 and -0.0 differ,
        // and NaNs with equal bits are equal.
        case Held::None: return a.bits_ == b.bits_;
        case Held::Wide: return a.wide_ == b.wide_;
        case Held::Ansi: return a.ansi_ == b.ansi_;
        case Held::Array: return *a.array_ == *b.array_;
        case Held::Ref: return a.ref_ == b.ref_;  // only a broken chain is left here
    }
    return true;
}

}  // namespace veltrane
