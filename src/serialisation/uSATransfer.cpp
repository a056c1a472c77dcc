#include "serialisation/uSATransfer.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "serialisation/uFileBytes.h"

namespace veltrane {

// The wire is little-endian and the codec copies numbers as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// ---------------------------------------------------------------------------------------------
// TMemoryStream

size_t TMemoryStream::Read(void* pBuf, size_t Count) noexcept {
    const size_t n = std::min(Count, bytes_.size() - position_);
    if (n > 0) std::memcpy(pBuf, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

void TMemoryStream::Write(const void* pBuf, size_t Count) {
    if (Count == 0) return;
    if (position_ + Count > bytes_.size()) bytes_.resize(position_ + Count);
    std::memcpy(bytes_.data() + position_, pBuf, Count);
    position_ += Count;
}

// ---------------------------------------------------------------------------------------------
// TSerializeStream storage

int32_t GrownStreamCapacity(int64_t Need) noexcept {
    int64_t c = Need + Need / 2;
    if (Need % 2 != 0 && c % 2 != 0) ++c;  // x.5 goes to the even neighbour
    c = std::max<int64_t>(c, MinStreamCapacity);
    return static_cast<int32_t>(std::min<int64_t>(c, MaxStreamSize));
}

void TSerializeStream::SetCapasity(int32_t c) {
    if (c < 0 || c == FCapasity) return;
    if (c == 0) {
        FMemory.reset();
        FCapasity = FSize = FPosition = 0;
        return;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(FMemory.get(), static_cast<size_t>(c)));
    if (grown == nullptr) throw std::bad_alloc();
    (void)FMemory.release();  // realloc took over (or kept) the old block
    FMemory.reset(grown);
    if (FCapasity == 0) std::memset(grown, 0, static_cast<size_t>(c));
    FCapasity = c;
    FSize = std::min(FSize, FCapasity);
    FPosition = std::min(FPosition, FSize);
}

void TSerializeStream::SetSize(int32_t Value) {
    if (Value < 0) return;
    if (Value > FCapasity) SetCapasity(Value);
    // Growth leaves its bytes uninitialised; what Size takes in must not be stale memory.
    if (Value > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(Value - FSize));
    FSize = Value;
    FPosition = std::clamp(FPosition, 0, FSize);
}

void TSerializeStream::SetPosition(int32_t Value) noexcept { FPosition = std::clamp(Value, 0, FSize); }

void TSerializeStream::WriteSlow(const void* pBuf, int32_t Count) {
    if (Count <= 0) return;
    const int64_t end = static_cast<int64_t>(FPosition) + Count;
    if (end > MaxStreamSize) throw EStreamSizeError();
    if (end > FCapasity) SetCapasity(GrownStreamCapacity(end));
    std::memcpy(FMemory.get() + FPosition, pBuf, static_cast<size_t>(Count));
    // A write inside the held bytes overwrites them; Size grows only by what passes the end.
    FSize = std::max(FSize, static_cast<int32_t>(end));
    FPosition = static_cast<int32_t>(end);
}

int32_t TSerializeStream::Read(void* pBuf, int32_t Count) noexcept {
    const int32_t n = std::min(Count, FSize - FPosition);
    if (n <= 0) return 0;
    std::memcpy(pBuf, FMemory.get() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

void TSerializeStream::SaveToFile(const std::u16string& FileName) const {
    SaveBytesToFile(FileName, FMemory.get(), static_cast<size_t>(FSize));
}

void TSerializeStream::LoadFromFile(const std::u16string& FileName) {
    TFileReader file(FileName);
    if (file.Length() > static_cast<uint64_t>(MaxStreamSize)) throw EStreamSizeError();
    SetSize(static_cast<int32_t>(file.Length()));
    file.ReadAll(FMemory.get());
}

std::unique_ptr<TMemoryStream> TSerializeStream::DuplicateToMemorySteram() const {
    const uint8_t* p = FMemory.get();
    return std::make_unique<TMemoryStream>(p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + FSize));
}

// ---------------------------------------------------------------------------------------------
// Encoder

namespace {

// The per-element helpers are forced inline: an array of small values costs one call per
// element (WriteValue itself) and nothing more.
#define VELTRANE_HOT [[gnu::always_inline]] inline

VELTRANE_HOT void WriteByte(TSerializeStream& s, uint8_t b) { s.Write(&b, 1); }

template <class T>
VELTRANE_HOT void WriteTagged(TSerializeStream& s, uint8_t t, T v) {
    uint8_t b[1 + sizeof(T)];
    b[0] = t;
    std::memcpy(b + 1, &v, sizeof(T));
    s.Write(b, sizeof b);
}

// The integer rule: the narrowest of four signed widths that holds v.
VELTRANE_HOT void WriteInteger(TSerializeStream& s, int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) [[likely]]
        WriteTagged(s, tag::Int8, static_cast<int8_t>(v));
    else if (v >= INT16_MIN && v <= INT16_MAX)
        WriteTagged(s, tag::Int16, static_cast<int16_t>(v));
    else if (v >= INT32_MIN && v <= INT32_MAX)
        WriteTagged(s, tag::Int32, static_cast<int32_t>(v));
    else
        WriteTagged(s, tag::Int64, v);
}

// The integer rule into a local buffer (at most 9 bytes); answers the end.
VELTRANE_HOT uint8_t* PutInteger(uint8_t* p, int64_t v) {
    auto put = [p](uint8_t t, auto x) {
        p[0] = t;
        std::memcpy(p + 1, &x, sizeof x);
        return p + 1 + sizeof x;
    };
    if (v >= INT8_MIN && v <= INT8_MAX) [[likely]]
        return put(tag::Int8, static_cast<int8_t>(v));
    if (v >= INT16_MIN && v <= INT16_MAX) return put(tag::Int16, static_cast<int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return put(tag::Int32, static_cast<int32_t>(v));
    return put(tag::Int64, v);
}

[[gnu::noinline]] void WriteLongAnsi(TSerializeStream& s, const std::string& text) {
    if (text.size() > static_cast<size_t>(MaxStreamSize)) throw EStreamSizeError();
    const auto n = static_cast<int32_t>(text.size());
    WriteTagged(s, tag::LongText, n);
    s.Write(text.data(), n);
}

VELTRANE_HOT void WriteAnsi(TSerializeStream& s, const std::string& text) {
    if (text.size() > 255) [[unlikely]] {
        WriteLongAnsi(s, text);
        return;
    }
    const auto n = static_cast<int32_t>(text.size());
    if (uint8_t* p = s.AppendRoom(2 + n)) [[likely]] {
        p[0] = tag::ShortText;
        p[1] = static_cast<uint8_t>(n);
        std::memcpy(p + 2, text.data(), static_cast<size_t>(n));
        s.Appended(2 + n);
        return;
    }
    WriteTagged(s, tag::ShortText, static_cast<uint8_t>(n));
    s.Write(text.data(), n);
}

void WriteOleString(TSerializeStream& s, const std::u16string& text) {
    if (text.size() > static_cast<size_t>(MaxStreamSize / 2)) throw EStreamSizeError();
    const auto n = static_cast<int32_t>(text.size());
    WriteTagged(s, tag::OleString, n);
    s.Write(text.data(), n * 2);
}

// Every kind without an encoding of its own travels as its text in the 8-bit code page; a value
// without one (or a failure to write it) is reported as the format error.
[[gnu::noinline]] void WriteAsText(TSerializeStream& s, const Value& v) {
    try {
        WriteAnsi(s, v.ToAnsi());
    } catch (const std::exception&) {
        throw EStreamFormatError(TFormatFault::NotConvertible);
    }
}

void WriteArrayValue(TSerializeStream& s, const ArrayData& a);

VELTRANE_HOT void WriteOne(TSerializeStream& s, const Value& V) {
    const Value& v = V.Deref();  // the reference flag is not sent
    // After Deref the type code carries no reference flag, and a plain kind no other flag.
    const uint16_t t = v.Type();
    if (t & vt::Array) [[unlikely]] {
        WriteArrayValue(s, v.ArrayRef());
        return;
    }
    switch (t) {
        case vt::Empty: WriteByte(s, tag::Empty); return;
        case vt::Null: WriteByte(s, tag::Null); return;
        case vt::I1:
        case vt::I2:
        case vt::I4:
        case vt::I8:
        case vt::UI1:
        case vt::UI2:
        case vt::UI4: WriteInteger(s, v.IntValue()); return;  // held sign- or zero-extended
        case vt::R4: WriteTagged(s, tag::Single, v.SingleValue()); return;
        case vt::R8: WriteTagged(s, tag::Double, v.DoubleValue()); return;
        case vt::Currency: WriteTagged(s, tag::Currency, v.IntValue()); return;
        case vt::Date: WriteTagged(s, tag::Date, v.DoubleValue()); return;
        case vt::BStr: WriteOleString(s, v.WideText()); return;
        case vt::Bool: WriteByte(s, v.BoolValue() ? tag::True : tag::False); return;
        case vt::String: WriteAnsi(s, v.AnsiText()); return;
        default: WriteAsText(s, v); return;
    }
}

[[gnu::noinline]] void WriteArrayValue(TSerializeStream& s, const ArrayData& a) {
    // The header is assembled here and written in one piece: tag and up to five integers.
    uint8_t header[1 + 5 * 9];
    uint8_t* p = header;
    if (a.IsBytes()) {
        if (a.Dims() > 1) throw EWriteError(std::u16string(SByteArrayDims));
        const ArrayData::Bound b = a.Bounds(0);
        *p++ = tag::Bytes;
        p = PutInteger(p, b.low);
        p = PutInteger(p, b.high);
        if (a.Count() > static_cast<size_t>(MaxStreamSize)) throw EStreamSizeError();
        s.Write(header, static_cast<int32_t>(p - header));
        s.Write(a.Bytes(), static_cast<int32_t>(a.Count()));
        return;
    }
    const int d = a.Dims();
    if (d > 2) throw EWriteError(std::u16string(SArrayDims));
    const ArrayData::Bound first = a.Bounds(0);
    const ArrayData::Bound second = d == 2 ? a.Bounds(1) : ArrayData::Bound{0, 0};
    *p++ = tag::Array;
    p = PutInteger(p, d);
    p = PutInteger(p, first.low);
    p = PutInteger(p, first.high);
    p = PutInteger(p, second.low);
    p = PutInteger(p, second.high);
    s.Write(header, static_cast<int32_t>(p - header));
    // Linear order is the wire order: row by row, second index fastest.
    for (const Value& e : a.Values()) WriteOne(s, e);
}

#undef VELTRANE_HOT

}  // namespace

void WriteValue(TSerializeStream& s, const Value& V) { WriteOne(s, V); }

void TSerializeStream::WriteArray(const Value& V) { WriteValue(*this, V); }

// ---------------------------------------------------------------------------------------------
// Decoder: a read-only cursor over the payload. Every length, count and pair of bounds is
// checked against the bytes that remain before any storage is requested for it.

namespace {

[[noreturn]] void Fault(TFormatFault f) { throw EStreamFormatError(f); }

class TDecoder {
public:
    TDecoder(const uint8_t* p, size_t n, TDecodeAllowance* allowance = nullptr)
        : p_(p), end_(p + n), allowance_(allowance) {}

    const uint8_t* Where() const noexcept { return p_; }

    Value Decode() { return Next(0); }

private:
    Value Next(int level) {
        switch (Byte()) {
            case tag::Null: return Value::Null();
            case tag::Empty: return Value();
            case tag::Int8: return Value::Integer(vt::I1, Fixed<int8_t>());
            case tag::Int16: return Value::Integer(vt::I2, Fixed<int16_t>());
            case tag::Int32: return Value::Integer(vt::I4, Fixed<int32_t>());
            case tag::Int64: return Value::Integer(vt::I8, Fixed<int64_t>());
            case tag::Double: return Value::Double(Fixed<double>());
            case tag::Single: return Value::Single(Fixed<float>());
            case tag::Currency: return Value::Currency(Fixed<int64_t>());
            case tag::Date: return Value::Date(Fixed<double>());
            case tag::False: return Value::Bool(false);
            case tag::True: return Value::Bool(true);
            case tag::ShortText: return Ansi(Byte());
            case tag::LongText: return Ansi(Fixed<int32_t>());
            case tag::OleString: return OleString(Fixed<int32_t>());
            case tag::Bytes: return ByteArray();
            case tag::Array: return GeneralArray(level + 1);
            default: Fault(TFormatFault::UnknownTag);
        }
    }

    size_t Remaining() const noexcept { return static_cast<size_t>(end_ - p_); }

    // Takes the bytes of a block from the allowance before it is allocated.
    void Spend(size_t n) {
        if (n != 0 && !allowance_->Take(n)) Fault(TFormatFault::TooLarge);
    }

    uint8_t Byte() {
        if (p_ == end_) Fault(TFormatFault::Truncated);
        return *p_++;
    }

    template <class T>
    T Fixed() {
        if (Remaining() < sizeof(T)) Fault(TFormatFault::Truncated);
        T v;
        std::memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        return v;
    }

    const uint8_t* Take(int64_t n) {
        if (static_cast<uint64_t>(n) > Remaining()) Fault(TFormatFault::Truncated);
        const uint8_t* q = p_;
        p_ += n;
        return q;
    }

    // A header number: tags 2, 3, 4 give 1, 2, 4 bytes; any other tag 8. Only the low 32 bits
    // are used.
    int32_t HeaderInt() {
        const uint8_t t = Byte();
        // Bounds and counts of real arrays are nearly always small: one test before the switch.
        if (t == tag::Int8) [[likely]]
            return Fixed<int8_t>();
        switch (t) {
            case tag::Int8: return Fixed<int8_t>();
            case tag::Int16: return Fixed<int16_t>();
            case tag::Int32: return Fixed<int32_t>();
            default: return static_cast<int32_t>(static_cast<uint64_t>(Fixed<int64_t>()));
        }
    }

    // Elements in high - low + 1 computed in 64 bits; a high bound below low - 1 is refused.
    static int64_t Extent(int32_t low, int32_t high) {
        const int64_t n = static_cast<int64_t>(high) - low + 1;
        if (n < 0) Fault(TFormatFault::InconsistentHeader);
        return n;
    }

    // Out of line on purpose: inlined for a 1-byte length, the compiler copies the text with
    // rep movs, whose start-up costs more than the whole call to memcpy for short texts.
    [[gnu::noinline]] Value Ansi(int64_t n) {
        if (n < 0) n = 0;  // a negative length reads as the empty string
        const uint8_t* q = Take(n);
        if (allowance_) Spend(DecodedAnsiBytes(static_cast<size_t>(n)));
        return Value::String(reinterpret_cast<const char*>(q), static_cast<size_t>(n));
    }

    Value OleString(int64_t n) {
        if (n < 0) n = 0;
        const uint8_t* q = Take(n * 2);
        if (allowance_) Spend(DecodedWideBytes(static_cast<size_t>(n)));
        std::u16string text(static_cast<size_t>(n), u'\0');
        if (n > 0) std::memcpy(text.data(), q, static_cast<size_t>(n) * 2);
        return Value::BStr(std::move(text));
    }

    Value ByteArray() {
        const int32_t low = HeaderInt();
        const int32_t high = HeaderInt();
        const int64_t n = Extent(low, high);
        const uint8_t* q = Take(n);
        if (allowance_) Spend(DecodedByteArrayBytes(static_cast<size_t>(n)));
        // Copied once from the payload into the array's own storage.
        return Value::ByteArray(low, std::span<const uint8_t>(q, static_cast<size_t>(n)));
    }

    Value GeneralArray(int level) {
        if (level > MaxNestingDepth) Fault(TFormatFault::TooDeep);
        const int32_t dims = HeaderInt();
        ArrayData::Bound bounds[2];
        bounds[0].low = HeaderInt();
        bounds[0].high = HeaderInt();
        bounds[1].low = HeaderInt();
        bounds[1].high = HeaderInt();
        const int64_t n1 = Extent(bounds[0].low, bounds[0].high);
        // Every element takes at least its tag byte, so a count beyond the remaining bytes
        // cannot be honest; checking it first keeps storage proportional to the payload.
        const auto rest = static_cast<int64_t>(Remaining());
        int64_t total = n1;
        int nd = 1;
        if (dims != 1) {  // any count but 1 means two dimensions
            nd = 2;
            const int64_t n2 = Extent(bounds[1].low, bounds[1].high);
            if (n1 > rest || n2 > rest) {
                if (n1 != 0 && n2 != 0) Fault(TFormatFault::InconsistentHeader);
                total = 0;
            } else {
                total = n1 * n2;  // both at most rest < 2^31
            }
        }
        if (total > rest) Fault(TFormatFault::InconsistentHeader);
        if (allowance_) Spend(DecodedArrayBytes(static_cast<size_t>(total)));
        // Each element is decoded straight into its place in the array's storage (one block with
        // the array): no empty elements first, no moves.
        return Value::VariantArray(std::span<const ArrayData::Bound>(bounds, static_cast<size_t>(nd)),
                                   [this, level] { return Next(level); });
    }

    const uint8_t* p_;
    const uint8_t* end_;
    TDecodeAllowance* allowance_;
};

// Bookkeeping the heap adds to every block.
constexpr size_t kBlockOverhead = 16;
// Texts up to these lengths are kept inside the string object: no block.
const size_t kAnsiInlineRoom = std::string().capacity();
const size_t kWideInlineRoom = std::u16string().capacity();

}  // namespace

void ReadValue(TSerializeStream& Stream, Value& V) {
    if (Stream.Memory() == nullptr) Fault(TFormatFault::Truncated);
    const uint8_t* start = Stream.Memory() + Stream.Position();
    TDecoder d(start, static_cast<size_t>(Stream.Size() - Stream.Position()));
    Value decoded = d.Decode();
    V = std::move(decoded);
    Stream.SetPosition(Stream.Position() + static_cast<int32_t>(d.Where() - start));
}

void TSerializeStream::ReadArray(Value& V) {
    SetPosition(0);
    ReadValue(*this, V);
}

Value BufferToSAData(const void* pBuf, int32_t Count, TDecodeAllowance* allowance) {
    if (pBuf == nullptr || Count <= 0) Fault(TFormatFault::Truncated);
    TDecoder d(static_cast<const uint8_t*>(pBuf), static_cast<size_t>(Count), allowance);
    return d.Decode();
}

size_t DecodedArrayBytes(size_t elements) noexcept {
    return sizeof(ArrayData) + elements * sizeof(Value) + kBlockOverhead;
}

size_t DecodedAnsiBytes(size_t length) noexcept {
    return length <= kAnsiInlineRoom ? 0 : length + 1 + kBlockOverhead;
}

size_t DecodedWideBytes(size_t length) noexcept {
    return length <= kWideInlineRoom ? 0 : 2 * length + 2 + kBlockOverhead;
}

size_t DecodedByteArrayBytes(size_t length) noexcept {
    return sizeof(ArrayData) + kBlockOverhead + (length ? length + kBlockOverhead : 0);
}

}  // namespace veltrane
