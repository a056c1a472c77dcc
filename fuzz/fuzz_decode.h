#pragma once
// The decoder's fuzz check, shared by the libFuzzer target and the unit test that replays the
// committed corpus and regressions.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrane::fuzz {

// Decodes the bytes as a payload. A payload that is refused with the format error is fine;
// one that decodes must re-encode and decode to the same value, and its re-encoding must be
// stable. Answers an empty string, or what went wrong.
std::string CheckDecode(const uint8_t* data, size_t size);

}  // namespace veltrane::fuzz
