/*
 * Records which slot each connection holds, behind one mutex, and builds the transport's warning
 * lines from the pipe name, the slot and the anomaly text. The line builders swallow any
 * exception, so a failure while building or writing loses only that line.
 */
#include "transport/TransportLog.h"

#include "base/DebugLog.h"
#include "base/WideString.h"
#include "transport/DatagramHeader.h"
#include "transport/npCommonUnit.h"

namespace veltrane {

// Naming a connection again overwrites its earlier slot.
void TConnectionSlots::Name(uint64_t connection, int32_t slot) noexcept {
    try {
        std::lock_guard g(mu_);
        slots_[connection] = slot;
    } catch (...) {
    }
}

void TConnectionSlots::Forget(uint64_t connection) noexcept {
    std::lock_guard g(mu_);
    slots_.erase(connection);
}

int32_t TConnectionSlots::Of(uint64_t connection) const noexcept {
    std::lock_guard g(mu_);
    auto it = slots_.find(connection);
    return it == slots_.end() ? 0 : it->second;
}

namespace transport {

void LogPipeAnomaly(std::u16string_view what) noexcept {
    try {
        LogWarning(u"pipe " + PipeName() + u": " + std::u16string(what));
    } catch (...) {
    }
}

void LogClientAnomaly(int32_t slot, std::u16string_view what) noexcept {
    try {
        // Any slot not above zero, negative ones included, prints as "?".
        const std::u16string s = slot > 0 ? IntToText(slot) : u"?";
        LogWarning(u"pipe " + PipeName() + u", slot " + s + u": " + std::u16string(what));
    } catch (...) {
    }
}

std::u16string HexByte(uint8_t b) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    // For b = 0xA7, the high nibble 10 picks 'A' and the low nibble 7 picks '7', giving "0xA7".
    return {u'0', u'x', digits[b >> 4], digits[b & 0xF]};
}

std::u16string LeadByteNote(const TDatagramHeader& h) {
    return h.LeadByte == kDatagramLeadByte ? std::u16string() : u", lead byte " + HexByte(h.LeadByte);
}

}  // namespace transport
}  // namespace veltrane
