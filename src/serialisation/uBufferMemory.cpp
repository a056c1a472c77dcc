#include "serialisation/uBufferMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "serialisation/uFileBytes.h"
#include "serialisation/uStreamErrors.h"

namespace veltrane {

namespace {
constexpr int64_t MaxHeld = std::numeric_limits<int32_t>::max();

std::u16string Decimal(int64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}
}  // namespace

void TBufferMemory::SetCapasity(int32_t Value) {
    if (Value < 0 || Value == FCapasity) return;
    const int32_t old = FCapasity;
    // One spare byte past the capacity, always zero.
    const size_t bytes = static_cast<size_t>(Value) + 1;
    auto* grown = static_cast<uint8_t*>(std::realloc(FMemory.get(), bytes));
    if (grown == nullptr) throw std::bad_alloc();
    (void)FMemory.release();  // realloc took over (or kept) the old block
    FMemory.reset(grown);
    if (Value > old) {
        std::memset(grown + old, 0, static_cast<size_t>(Value - old) + 1);
    } else {
        // Shrinking below the held bytes cuts them off; the counters must not point past the
        // block, and the new spare byte (a former data byte) must read zero.
        grown[Value] = 0;
        FSize = std::min(FSize, Value);
        FPosition = std::min(FPosition, Value);
    }
    FCapasity = Value;
}

void TBufferMemory::SetPosition(int32_t Value) {
    if (Value < 0) return;
    if (Value > FCapasity) {
        SetCapasity(Value);
        FPosition = Value;
        FSize = Value;
        return;
    }
    FPosition = Value;
    if (FSize < Value) FSize = Value;
}

void TBufferMemory::ResizeHeld(int32_t Value) {
    if (Value >= FCapasity) SetCapasity(Value);
    FSize = Value;
    if (FPosition > Value) FPosition = Value;
}

void TBufferMemory::SetSize(int32_t Value) {
    if (Value < 0) return;
    const int32_t old = FSize;
    ResizeHeld(Value);
    // Bytes given up must read zero again, or a later growth of Size would bring stale data back
    // as if it were the zero fill.
    if (Value < old) std::memset(FMemory.get() + Value, 0, static_cast<size_t>(old - Value));
}

int32_t TBufferMemory::Write(const void* Buffer, int32_t Count) {
    if (Count < 0) return 0;
    SetPosition(FSize);
    const int64_t newEnd = static_cast<int64_t>(FPosition) + Count;
    if (newEnd > MaxHeld) throw EStreamSizeError();
    if (newEnd > FCapasity) {
        const int64_t shortfall = newEnd - FCapasity;
        const int64_t grown = static_cast<int64_t>(FCapasity) + std::max<int64_t>(shortfall, GrowthStep);
        SetCapasity(static_cast<int32_t>(std::min(grown, MaxHeld)));
    }
    if (Count > 0) std::memcpy(FMemory.get() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = static_cast<int32_t>(newEnd);
    FSize = std::max(FSize, FPosition);
    return Count;
}

int32_t TBufferMemory::Read(void* Buffer, int32_t Count) {
    SetPosition(0);
    if (FPosition < 0 || Count <= 0) return 0;
    if (static_cast<int64_t>(FPosition) + Count > FSize) {
        std::u16string msg(SReadError);
        msg += u"Pos=" + Decimal(FPosition) + u" Size=" + Decimal(FSize) + u" Count=" + Decimal(Count);
        throw Exception(std::move(msg));
    }
    const int32_t n = std::min(FSize - FPosition, Count);
    std::memcpy(Buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
    DeleteFirst(Count);
    return n;
}

void TBufferMemory::DeleteFirst(int32_t Count) {
    if (Count < 0 || Count > FSize) return;
    if (Count == 0) return;
    ResizeHeld(FSize - Count);
    uint8_t* mem = FMemory.get();
    if (FSize > 0) {
        std::memmove(mem, mem + Count, static_cast<size_t>(FSize));
        std::memset(mem + FSize, 0, static_cast<size_t>(Count));
    } else {
        std::memset(mem, 0, static_cast<size_t>(Count));
    }
}

void TBufferMemory::Clear() {
    if (FCapasity > 0) SetCapasity(0);
    FSize = 0;
    FPosition = 0;
}

void TBufferMemory::SaveToFile(const std::u16string& FName) const {
    SaveBytesToFile(FName, FMemory.get(), static_cast<size_t>(FSize));
}

}  // namespace veltrane
