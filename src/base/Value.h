#pragma once
// Value: the library's tagged value (the shape of an OLE VARIANT, safe arrays included), as a
// portable C++ type with value semantics. Nothing outside the library sees its layout: the host
// exchanges _tVariant records (addin/HostValue) and pipe peers the tag-prefixed encoding
// (serialisation/uSATransfer).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace veltrane {

// Type codes: the kind in the low 12 bits, plus the array and by-reference flags.
namespace vt {
inline constexpr uint16_t Empty = 0;
inline constexpr uint16_t Null = 1;
inline constexpr uint16_t I2 = 2;
inline constexpr uint16_t I4 = 3;
inline constexpr uint16_t R4 = 4;
inline constexpr uint16_t R8 = 5;
inline constexpr uint16_t Currency = 6;  // 64-bit integer holding value x 10000
inline constexpr uint16_t Date = 7;      // OLE Automation date: days since 1899-12-30
inline constexpr uint16_t BStr = 8;      // OLE string (UTF-16)
inline constexpr uint16_t Dispatch = 9;
inline constexpr uint16_t Error = 10;
inline constexpr uint16_t Bool = 11;     // 0 false, -1 true
inline constexpr uint16_t Variant = 12;  // element kind of general arrays
inline constexpr uint16_t Unknown = 13;
inline constexpr uint16_t Decimal = 14;
inline constexpr uint16_t I1 = 16;
inline constexpr uint16_t UI1 = 17;
inline constexpr uint16_t UI2 = 18;
inline constexpr uint16_t UI4 = 19;
inline constexpr uint16_t I8 = 20;
inline constexpr uint16_t UI8 = 21;
inline constexpr uint16_t String = 0x0100;   // 8-bit string in the system's 8-bit code page
inline constexpr uint16_t UString = 0x0102;  // the system's own UTF-16 string kind

inline constexpr uint16_t KindMask = 0x0FFF;
inline constexpr uint16_t Array = 0x2000;
inline constexpr uint16_t ByRef = 0x4000;
}  // namespace vt

// The platform's name of a type code ("Integer", "OleStr", "Array Variant"...), for messages.
std::u16string VarTypeAsText(uint16_t type);

class Value;

// The argument list of a method, indexed from 0.
using VarArrayData = std::vector<Value>;

// A safe array: 1..MaxDims dimensions, each with its own bounds (an empty dimension has
// high = low - 1). Byte arrays (element kind UI1) keep their bytes contiguous; every other
// element kind keeps Values. Linear order is the wire order: row by row, last index fastest.
class ArrayData {
public:
    struct Bound {
        int32_t low = 0;
        int32_t high = -1;
    };
    // More dimensions than the system itself makes, so that encoders can be tested on them.
    static constexpr int MaxDims = 4;
    // Element counts are 32-bit signed everywhere else in the system (wire, host, safe arrays);
    // anything beyond is refused before a single byte is allocated.
    static constexpr uint64_t MaxCount = 0x7FFFFFFF;

    // Throws Exception when dims is outside 1..MaxDims, a dimension has high < low - 1, the
    // element kind cannot be stored in an array, or the element count exceeds MaxCount.
    // Elements start as the element kind's zero: Empty for Variant, 0, "" or false otherwise.
    ArrayData(uint16_t elemKind, std::span<const Bound> bounds);
    // A one-dimensional byte array with bounds low..low + bytes.size() - 1 holding a copy of the
    // bytes (copied once, not zero-filled first). Throws Exception when the high bound would
    // pass the 32-bit range or the count exceeds MaxCount.
    ArrayData(int32_t low, std::span<const uint8_t> bytes);
    // An array of Values (element kind Variant) that takes the given elements in linear order;
    // throws Exception for bounds the first constructor refuses and when the number of elements
    // is not the count of the bounds.
    ArrayData(std::span<const Bound> bounds, std::vector<Value>&& elements);
    ArrayData(const ArrayData& other);
    ArrayData& operator=(const ArrayData& other);
    ~ArrayData();
    // Frees what Value::VariantArray allocated in one block with the elements.
    static void operator delete(void* p) noexcept { ::operator delete(p); }

    uint16_t ElemKind() const noexcept { return elemKind_; }
    bool IsBytes() const noexcept;
    int Dims() const noexcept { return dims_; }
    Bound Bounds(int dim) const;  // dim is 0-based
    int32_t Low(int dim) const { return Bounds(dim).low; }
    int32_t High(int dim) const { return Bounds(dim).high; }
    size_t Count() const noexcept { return count_; }

    // Element access by one index per dimension; an index outside its bounds, or a number of
    // indices other than Dims(), throws Exception. Get answers a Value of the element kind
    // (UI1 for byte arrays); Put stores the Value coerced to the element kind (throws when it
    // does not convert); a Variant array stores the Value as it is.
    Value Get(std::span<const int32_t> indices) const;
    void Put(std::span<const int32_t> indices, Value v);
    Value Get(int32_t i) const;
    Value Get(int32_t i, int32_t j) const;
    void Put(int32_t i, Value v);
    void Put(int32_t i, int32_t j, Value v);

    // Linear access (0 <= pos < Count()); not for byte arrays (throws Exception).
    const Value& At(size_t pos) const;
    Value& At(size_t pos);

    // All elements in linear order, without a check per element; empty for byte arrays.
    std::span<const Value> Values() const noexcept;
    std::span<Value> Values() noexcept;

    // Byte arrays only: Count() contiguous bytes (nullptr for other arrays and when empty).
    uint8_t* Bytes() noexcept;
    const uint8_t* Bytes() const noexcept;

    bool operator==(const ArrayData& other) const;

private:
    friend class Value;
    struct Shell {};  // an array of Values whose elements are built afterwards, in linear order
    // The bounds are already checked and their count is count.
    ArrayData(Shell, std::span<const Bound> bounds, size_t count, Value* storage) noexcept;

    // The element count of the bounds; throws Exception for bounds the constructors refuse.
    static size_t CheckedCount(std::span<const Bound> bounds);
    // Checks and stores the bounds and the element count (nothing is allocated).
    void SetBounds(std::span<const Bound> bounds);
    size_t Position(std::span<const int32_t> indices) const;
    // Element storage of its own for count_ Values (none for byte arrays).
    void AllocateValues();
    void DestroyValues() noexcept;

    uint16_t elemKind_;
    int dims_;
    Bound bounds_[MaxDims];
    size_t count_;
    // The elements of a non-byte array: count_ Values, of which built_ exist (fewer only while
    // an array is being built). The storage is either a block of its own (ownsValues_) or the
    // tail of the block that holds this ArrayData.
    Value* values_ = nullptr;
    size_t built_ = 0;
    bool ownsValues_ = false;
    std::vector<uint8_t> bytes_;
};

class Value {
public:
    // The life cycle is inline and cheap for values without heavy contents (numbers, Booleans,
    // empty, null): the codec builds and drops one Value per element on the host's thread.
    Value() noexcept : bits_(0) {}  // empty
    Value(const Value& other) : type_(other.type_), held_(other.held_) {
        if (held_ == Held::None) bits_ = other.bits_;
        else CopyHeldFrom(other);
    }
    Value(Value&& other) noexcept { MoveFrom(other); }  // leaves other empty
    // Both assignments build the new contents before the old ones go, so assigning a Value that
    // lives inside this one (an element of its own array) is safe.
    Value& operator=(const Value& other) {
        if (held_ == Held::None && other.held_ == Held::None) {
            type_ = other.type_;
            bits_ = other.bits_;
        } else {
            Value tmp(other);
            ReleaseHeld();
            MoveFrom(tmp);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (held_ == Held::None) {
            // Nothing of ours can contain other, so it is taken over directly.
            if (this != &other) MoveFrom(other);
        } else {
            Value tmp(std::move(other));
            ReleaseHeld();
            MoveFrom(tmp);
        }
        return *this;
    }
    ~Value() {
        if (held_ != Held::None) DestroyHeld();
    }

    // Factories, one per family of kinds.
    static Value Null() noexcept { return Scalar(vt::Null, 0); }
    // I1, I2, I4, I8, UI1, UI2, UI4, UI8: truncated to the kind's width (UI1 200 stays 200,
    // I1 200 becomes -56). Any other kind throws Exception.
    static Value Integer(uint16_t kind, int64_t v) {
        switch (kind) {
            case vt::I1: return Scalar(kind, static_cast<uint64_t>(int64_t{static_cast<int8_t>(v)}));
            case vt::I2: return Scalar(kind, static_cast<uint64_t>(int64_t{static_cast<int16_t>(v)}));
            case vt::I4: return Scalar(kind, static_cast<uint64_t>(int64_t{static_cast<int32_t>(v)}));
            case vt::I8: case vt::UI8: return Scalar(kind, static_cast<uint64_t>(v));
            case vt::UI1: return Scalar(kind, static_cast<uint8_t>(v));
            case vt::UI2: return Scalar(kind, static_cast<uint16_t>(v));
            case vt::UI4: return Scalar(kind, static_cast<uint32_t>(v));
            default: NotAnIntegerKind(kind);
        }
    }
    static Value UInt64(uint64_t v) noexcept { return Scalar(vt::UI8, v); }
    static Value Single(float v) noexcept { return Scalar(vt::R4, std::bit_cast<uint32_t>(v)); }
    static Value Double(double v) noexcept { return Scalar(vt::R8, std::bit_cast<uint64_t>(v)); }
    static Value Currency(int64_t scaled) noexcept { return Scalar(vt::Currency, static_cast<uint64_t>(scaled)); }  // value x 10000
    static Value Date(double oleDate) noexcept { return Scalar(vt::Date, std::bit_cast<uint64_t>(oleDate)); }
    static Value Bool(bool v) noexcept { return Scalar(vt::Bool, v ? ~uint64_t{0} : 0); }
    static Value Error(int32_t scode) noexcept { return Scalar(vt::Error, static_cast<uint64_t>(int64_t{scode})); }
    static Value BStr(std::u16string s) noexcept { return Wide(vt::BStr, std::move(s)); }
    static Value UString(std::u16string s) noexcept { return Wide(vt::UString, std::move(s)); }
    // 8-bit string (system code page)
    static Value String(std::string ansiBytes) noexcept {
        Value v;
        v.type_ = vt::String;
        v.held_ = Held::Ansi;
        ::new (static_cast<void*>(&v.ansi_)) std::string(std::move(ansiBytes));
        return v;
    }
    // The same from count bytes at text, copied once into the Value.
    static Value String(const char* text, size_t count) {
        Value v;
        v.type_ = vt::String;
        v.held_ = Held::Ansi;
        ::new (static_cast<void*>(&v.ansi_)) std::string(text, count);
        return v;
    }
    static Value Array(uint16_t elemKind, std::span<const ArrayData::Bound> bounds);
    static Value Array1(uint16_t elemKind, int32_t low, int32_t high);  // one dimension
    // A one-dimensional byte array with bounds low..low + bytes.size() - 1 holding a copy of
    // the bytes, copied once. Throws Exception as ArrayData does.
    static Value ByteArray(int32_t low, std::span<const uint8_t> bytes);
    // An array of Values with the given bounds that takes the elements (linear order: row by row,
    // last index fastest) without copying them. Throws Exception when the bounds are refused or
    // the number of elements is not their count.
    static Value VariantArray(std::span<const ArrayData::Bound> bounds, std::vector<Value> elements);
    // An array of Values with the given bounds whose elements are next(), called once per
    // element in linear order and constructed in place; the array and its elements take one
    // allocation. When next() throws, the elements built so far are destroyed and the exception
    // passes on. Throws Exception when the bounds are refused.
    template <class NextElement>
    static Value VariantArray(std::span<const ArrayData::Bound> bounds, NextElement&& next) {
        Value v = VariantArrayShell(bounds);
        ArrayData& a = *v.array_;
        while (a.built_ < a.count_) {
            ::new (static_cast<void*>(a.values_ + a.built_)) Value(next());
            ++a.built_;
        }
        return v;
    }
    // A reference to a shared Value: copies of it refer to the same target. Its type code is
    // ByRef plus the target's type code, read when asked.
    static Value ByRef(std::shared_ptr<Value> target);
    // Dispatch, Unknown, Decimal and kinds the library does not know: a kind with no content
    // we use. Kinds that have a factory of their own, and flagged codes, throw Exception.
    static Value Opaque(uint16_t kind);

    uint16_t Type() const noexcept {
        return IsByRef() ? static_cast<uint16_t>(vt::ByRef | (Deref().type_ & ~vt::ByRef)) : type_;
    }
    uint16_t Kind() const noexcept { return Type() & vt::KindMask; }
    bool IsByRef() const noexcept { return (type_ & vt::ByRef) != 0; }
    // Follows by-reference values to their target. A chain of references that loops (or is
    // absurdly long) ends in an empty Value rather than in a hang.
    const Value& Deref() const noexcept { return IsByRef() ? DerefChain() : *this; }
    Value& Deref() noexcept { return IsByRef() ? DerefChainMut() : *this; }
    bool IsArray() const noexcept { return (Deref().type_ & vt::Array) != 0; }  // of Deref()
    bool IsEmpty() const noexcept { return type_ == vt::Empty; }
    bool IsNull() const noexcept { return type_ == vt::Null; }

    // Raw contents, meaningful for the matching kind; by-reference values answer their
    // target's contents (the kind that Kind() reports).
    int64_t IntValue() const noexcept { return static_cast<int64_t>(Bits()); }  // integer kinds, Error, Bool (-1/0), Currency (scaled)
    uint64_t UInt64Value() const noexcept { return Bits(); }                     // UI8
    double DoubleValue() const noexcept { return std::bit_cast<double>(Bits()); }  // R8, Date
    float SingleValue() const noexcept {                                           // R4
        return std::bit_cast<float>(static_cast<uint32_t>(Bits()));
    }
    bool BoolValue() const noexcept { return Bits() != 0; }  // Bool
    // BStr, UString; empty otherwise
    const std::u16string& WideText() const noexcept {
        const Value& d = Deref();
        return d.held_ == Held::Wide ? d.wide_ : EmptyWide();
    }
    // String; empty otherwise
    const std::string& AnsiText() const noexcept {
        const Value& d = Deref();
        return d.held_ == Held::Ansi ? d.ansi_ : EmptyAnsi();
    }
    ArrayData& ArrayRef();  // follows by-reference; throws Exception when not an array
    const ArrayData& ArrayRef() const;

    // Conversions, as the platform's variant coercion does them (empty converts to 0/false;
    // numbers are rounded half to even; texts are parsed with the module's decimal separator
    // or '.'); throw Exception when the value has no such form or does not fit.
    int64_t ToInt64() const;
    uint64_t ToUInt64() const;
    double ToDouble() const;
    int64_t ToCurrency() const;  // scaled by 10000
    bool ToBool() const;         // numbers: nonzero is true; texts: "True"/"False" (any case) or a number
    // The standard text conversion (module format settings): integers in decimal, floats with
    // 15 significant digits and ',' as the decimal separator, dates/currency/booleans by the
    // platform's conversion. Null, arrays and kinds without text throw Exception.
    std::u16string ToText() const&;
    // The same; a text of UTF-16 kind is moved out rather than copied (this Value keeps its type).
    std::u16string ToText() &&;
    // ToText taken to the system's 8-bit code page (ANSI code page on Windows, UTF-8 elsewhere);
    // an 8-bit string answers its own bytes.
    std::string ToAnsi() const;
    // The value coerced to another type code, as the platform's VariantChangeType does it:
    // integer kinds are range-checked, texts parsed as numbers (a date from a text is its day
    // number; date texts are not parsed), and so on. Throws Exception.
    Value ConvertTo(uint16_t type) const;

    // Deep equality of type code and contents (floating point compared bitwise).
    bool operator==(const Value& other) const;

private:
    // Which member of the union below is alive. It follows from the type code (strings, arrays,
    // references), but is kept apart so that the life cycle tests one byte.
    enum class Held : uint8_t { None, Wide, Ansi, Array, Ref };

    static Value Scalar(uint16_t type, uint64_t bits) noexcept {
        Value v;
        v.type_ = type;
        v.bits_ = bits;
        return v;
    }
    static Value Wide(uint16_t type, std::u16string&& s) noexcept {
        Value v;
        v.type_ = type;
        v.held_ = Held::Wide;
        ::new (static_cast<void*>(&v.wide_)) std::u16string(std::move(s));
        return v;
    }
    [[noreturn]] static void NotAnIntegerKind(uint16_t kind);
    // An array of Values with no element built yet (see VariantArray).
    static Value VariantArrayShell(std::span<const ArrayData::Bound> bounds);
    static const std::u16string& EmptyWide() noexcept;
    static const std::string& EmptyAnsi() noexcept;

    // The raw bits of the target; 0 for values with heavy contents.
    uint64_t Bits() const noexcept {
        const Value& d = Deref();
        return d.held_ == Held::None ? d.bits_ : 0;
    }

    // Takes other's contents into this Value, whose own heavy contents (if any) are already
    // gone, and leaves other empty.
    void MoveFrom(Value& other) noexcept {
        type_ = other.type_;
        held_ = other.held_;
        if (held_ == Held::None) bits_ = other.bits_;
        else MoveHeldFrom(other);
        other.type_ = vt::Empty;
        other.held_ = Held::None;
        other.bits_ = 0;
    }
    // GCC cannot always see that held_ says which member is alive, and warns about reading a
    // string that was never built on paths where held_ is None and this is never called.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    void MoveHeldFrom(Value& other) noexcept {
        switch (held_) {
            case Held::Wide:
                ::new (static_cast<void*>(&wide_)) std::u16string(std::move(other.wide_));
                other.wide_.~basic_string();
                break;
            case Held::Ansi:
                ::new (static_cast<void*>(&ansi_)) std::string(std::move(other.ansi_));
                other.ansi_.~basic_string();
                break;
            case Held::Array:
                ::new (static_cast<void*>(&array_)) std::unique_ptr<ArrayData>(std::move(other.array_));
                other.array_.~unique_ptr();
                break;
            case Held::Ref:
                ::new (static_cast<void*>(&ref_)) std::shared_ptr<Value>(std::move(other.ref_));
                other.ref_.~shared_ptr();
                break;
            case Held::None:
                break;
        }
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void CopyHeldFrom(const Value& other);
    // Ends the heavy contents; the Value is then empty.
    void ReleaseHeld() noexcept {
        if (held_ != Held::None) DestroyHeld();
        type_ = vt::Empty;
        held_ = Held::None;
        bits_ = 0;
    }
    void DestroyHeld() noexcept {
        switch (held_) {
            case Held::Wide: wide_.~basic_string(); break;
            case Held::Ansi: ansi_.~basic_string(); break;
            default: DestroyShared(); break;
        }
    }
    void DestroyShared() noexcept;  // arrays and references

    const Value* FollowRefs() const noexcept;
    const Value& DerefChain() const noexcept;
    Value& DerefChainMut() noexcept;

    uint16_t type_ = vt::Empty;
    Held held_ = Held::None;
    union {
        uint64_t bits_;  // integers sign/zero-extended, Bool -1/0, float/double bit patterns
        std::u16string wide_;
        std::string ansi_;
        std::unique_ptr<ArrayData> array_;  // never null while held
        std::shared_ptr<Value> ref_;        // never null while held
    };
};

inline std::span<const Value> ArrayData::Values() const noexcept { return {values_, built_}; }
inline std::span<Value> ArrayData::Values() noexcept { return {values_, built_}; }

// For test failure messages.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace veltrane
