#pragma once
// TBufferMemory: a first-in-first-out byte buffer. Chunks are appended at the end; whole
// records are taken off the head, and the remainder is moved to the front, so the oldest held
// byte is always at Memory() and a record's header can be read in place. (The pipe's datagrams
// are reassembled by transport/ConnectionAssembler, not here.)
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace veltrane {

class TBufferMemory {
public:
    // Appends grow the capacity by at least this much, so a stream of small chunks costs few
    // reallocations.
    static constexpr int32_t GrowthStep = 5120;

    TBufferMemory() = default;
    TBufferMemory(const TBufferMemory&) = delete;
    TBufferMemory& operator=(const TBufferMemory&) = delete;
    ~TBufferMemory() = default;

    // Appends Count bytes; answers Count. A negative Count is refused (answers 0, nothing
    // changes). Throws EStreamSizeError when the buffer would pass 2^31 - 1 bytes.
    int32_t Write(const void* Buffer, int32_t Count);

    // Takes the first Count bytes into Buffer and removes them; answers Count, or 0 when
    // Count <= 0. Throws Exception "Ошибка чтения потока. Pos=%d Size=%d Count=%d" when fewer
    // bytes are held; the held bytes stay.
    int32_t Read(void* Buffer, int32_t Count);

    // Removes the first Count bytes; a Count outside 0..Size is refused (nothing changes).
    void DeleteFirst(int32_t Count);

    // Empties the buffer and drops the capacity to 0 (the block keeps its spare byte).
    void Clear();

    // Writes the held bytes, nothing else, to a new or truncated file. Throws Exception when the
    // file cannot be written.
    void SaveToFile(const std::u16string& FName) const;

    int32_t Size() const noexcept { return FSize; }
    int32_t Position() const noexcept { return FPosition; }
    int32_t Capasity() const noexcept { return FCapasity; }
    // Negative values are ignored by the setters.
    void SetSize(int32_t Value);
    void SetPosition(int32_t Value);
    void SetCapasity(int32_t Value);

    // The oldest held byte; null before the first allocation. The block holds Capasity() + 1
    // bytes, and every byte from Size() up to and including the spare one is zero.
    uint8_t* Memory() noexcept { return FMemory.get(); }
    const uint8_t* Memory() const noexcept { return FMemory.get(); }

private:
    struct FreeBlock {
        void operator()(uint8_t* p) const noexcept { std::free(p); }
    };

    // Size change without the zero-fill of the public setter (DeleteFirst moves the bytes first).
    void ResizeHeld(int32_t Value);

    int32_t FPosition = 0;
    int32_t FSize = 0;
    int32_t FCapasity = 0;
    std::unique_ptr<uint8_t, FreeBlock> FMemory;
};

}  // namespace veltrane
