#pragma once
// The tag-prefixed value encoding that every datagram carries, and TSerializeStream, the growable
// byte store it is written to. Every value is one tag byte and the bytes the tag calls for;
// arrays carry their bounds and then their elements, each again a complete value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Value.h"
#include "serialisation/uStreamErrors.h"

namespace veltrane {

// Arrays nested deeper than this are refused by the decoder: every level is one recursion on
// the host's thread, and no peer of ours sends more than a few levels.
inline constexpr int MaxNestingDepth = 256;

// The most bytes a stream or buffer holds: their counters are 32-bit signed.
inline constexpr int32_t MaxStreamSize = 2147483647;

// The stream grows to 1.5 x the size it needs, but never to less than this.
inline constexpr int32_t MinStreamCapacity = 1000;

// The capacity a stream grows to when it needs Need bytes: 1.5 x Need rounded half to even,
// at least MinStreamCapacity, at most MaxStreamSize (computed in 64 bits).
int32_t GrownStreamCapacity(int64_t Need) noexcept;

// Tags of the encoding.
namespace tag {
inline constexpr uint8_t Null = 0;
inline constexpr uint8_t Array = 1;
inline constexpr uint8_t Int8 = 2;
inline constexpr uint8_t Int16 = 3;
inline constexpr uint8_t Int32 = 4;
inline constexpr uint8_t Double = 5;
inline constexpr uint8_t ShortText = 6;  // 1-byte length
inline constexpr uint8_t False = 8;
inline constexpr uint8_t True = 9;
inline constexpr uint8_t Bytes = 10;
inline constexpr uint8_t LongText = 12;  // 4-byte length
inline constexpr uint8_t Empty = 13;
inline constexpr uint8_t Single = 15;
inline constexpr uint8_t Currency = 16;
inline constexpr uint8_t Date = 17;
inline constexpr uint8_t OleString = 18;
inline constexpr uint8_t Int64 = 19;
}  // namespace tag

// The storage address as PositionMemory answers it; the type only labels the pointer.
using PCharArray = char*;

// An in-memory stream of its own, handed out by DuplicateToMemorySteram: a byte vector with a
// read/write position.
class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), position_(bytes_.size()) {}

    const uint8_t* Memory() const noexcept { return bytes_.data(); }
    size_t Size() const noexcept { return bytes_.size(); }
    size_t Position() const noexcept { return position_; }
    void SetPosition(size_t p) noexcept { position_ = p < bytes_.size() ? p : bytes_.size(); }
    // Copies up to Count bytes from the position and answers how many.
    size_t Read(void* pBuf, size_t Count) noexcept;
    // Writes at the position, extending the stream as needed.
    void Write(const void* pBuf, size_t Count);

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

class TSerializeStream {
public:
    TSerializeStream() = default;
    TSerializeStream(const TSerializeStream&) = delete;
    TSerializeStream& operator=(const TSerializeStream&) = delete;
    ~TSerializeStream() = default;

    // Copies Count bytes to the position, growing the storage, and advances. A negative Count
    // is refused (nothing changes). Throws EStreamSizeError past MaxStreamSize.
    void Write(const void* pBuf, int32_t Count) {
        // Appending into spare capacity is the encoder's hot path.
        if (Count > 0 && FPosition == FSize && Count <= FCapasity - FSize) {
            std::memcpy(FMemory.get() + FSize, pBuf, static_cast<size_t>(Count));
            FSize += Count;
            FPosition = FSize;
            return;
        }
        WriteSlow(pBuf, Count);
    }
    // For encoders: where Count bytes can be appended without growing the storage, or nullptr
    // (the position is not at the end, or the room is short: then Write, which grows). After
    // filling them, Appended(Count) takes them in.
    uint8_t* AppendRoom(int32_t Count) noexcept {
        return FPosition == FSize && Count <= FCapasity - FSize ? FMemory.get() + FSize : nullptr;
    }
    void Appended(int32_t Count) noexcept {
        FSize += Count;
        FPosition = FSize;
    }
    // Copies up to Count bytes from the position and advances by as many; never fails, and
    // leaves the rest of pBuf alone. Answers the number copied.
    int32_t Read(void* pBuf, int32_t Count) noexcept;
    void WriteBuffer(const void* Buffer, int32_t Count) { Write(Buffer, Count); }
    int32_t ReadBuffer(void* Buffer, int32_t Count) noexcept { return Read(Buffer, Count); }

    // Encodes V at the position. Throws EWriteError or EStreamFormatError (see WriteValue).
    void WriteArray(const Value& V);
    // Decodes one value from the start of the stream into V; bytes after it stay unread.
    // Throws EStreamFormatError; V is then left as it was.
    void ReadArray(Value& V);

    // Size and position 0; the storage and capacity stay.
    void Clear() noexcept { FSize = 0; FPosition = 0; }
    // The start of the storage, whatever the position.
    PCharArray PositionMemory() const noexcept { return reinterpret_cast<PCharArray>(FMemory.get()); }

    // The Size bytes, raw, to a new or truncated file; Position unchanged.
    void SaveToFile(const std::u16string& FileName) const;
    // Size becomes the file's length (through the size setter) and the storage its bytes.
    void LoadFromFile(const std::u16string& FileName);
    // A copy of the Size bytes, owned by the caller, positioned at its end.
    std::unique_ptr<TMemoryStream> DuplicateToMemorySteram() const;

    const uint8_t* Memory() const noexcept { return FMemory.get(); }
    int32_t Size() const noexcept { return FSize; }
    int32_t Position() const noexcept { return FPosition; }
    // Grows the capacity to exactly Value when needed; bytes added to Size read zero. A negative
    // Value is ignored.
    void SetSize(int32_t Value);
    // Clamped to 0..Size.
    void SetPosition(int32_t Value) noexcept;

protected:
    int32_t Capasity() const noexcept { return FCapasity; }

private:
    struct FreeBlock {
        void operator()(uint8_t* p) const noexcept { std::free(p); }
    };

    void WriteSlow(const void* pBuf, int32_t Count);
    void SetCapasity(int32_t c);

    std::unique_ptr<uint8_t, FreeBlock> FMemory;
    int32_t FSize = 0;
    int32_t FPosition = 0;
    int32_t FCapasity = 0;
};

// Appends the encoding of V at the stream's position. Throws EWriteError for a byte array of more
// than one dimension or another array of more than two, EStreamFormatError (NotConvertible)
// for a value that has no text form; bytes already written stay in the stream.
void WriteValue(TSerializeStream& Stream, const Value& V);

// Decodes one value at the stream's position into V and advances past it. Throws
// EStreamFormatError; V and the position are then left as they were.
void ReadValue(TSerializeStream& Stream, Value& V);

// Bounds the memory that a decoded value takes. The decoder asks it for the bytes of every
// block before allocating it (an array with its elements, a long text, a byte array), so a
// payload of a few bytes per element cannot make the decoded form many times its size.
class TDecodeAllowance {
public:
    explicit TDecodeAllowance(size_t bytes) noexcept : left_(bytes) {}
    virtual ~TDecodeAllowance() = default;

    // True when n more bytes may be allocated (they are then taken from what is left).
    bool Take(size_t n) {
        if (n > left_ && !Extend(n)) return false;
        left_ -= n;
        return true;
    }
    size_t Left() const noexcept { return left_; }

protected:
    // Called when n bytes are asked for and fewer are left: adds at least n - Left() to what is
    // left, or answers false.
    virtual bool Extend(size_t) { return false; }
    size_t left_;
};

// Decodes the Count bytes at pBuf (the caller keeps them). Throws EStreamFormatError, whose
// Fault() tells what was wrong; an empty payload is Truncated, and a value that would take
// more than the allowance gives is TooLarge (no allowance: no bound but the payload's).
Value BufferToSAData(const void* pBuf, int32_t Count, TDecodeAllowance* allowance = nullptr);

// What the decoder charges for blocks of the decoded form: an allocation's bytes and its
// bookkeeping, and no block for texts short enough to be kept inside the Value.
size_t DecodedArrayBytes(size_t elements) noexcept;
size_t DecodedAnsiBytes(size_t length) noexcept;
size_t DecodedWideBytes(size_t length) noexcept;
size_t DecodedByteArrayBytes(size_t length) noexcept;

}  // namespace veltrane
