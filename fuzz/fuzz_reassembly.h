#pragma once
// The reassembly fuzz check, shared by the libFuzzer target and the unit test that replays the
// committed corpus and regressions.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrane::fuzz {

// Reads the bytes as a script of steps for four simulated connections: raw byte chunks, whole
// datagrams built here and handed over in pieces, connection ends, deliveries, pauses. Runs
// them through the datagram layer (hand-off, per-connection reassembly, decoding, OnData) and
// against a plain model of the same streams. Every datagram the model completes must be
// delivered exactly once and in the same order; a stream must be found broken exactly when its
// next header is impossible; what reassembly holds must be what the model holds. Answers an
// empty string, or what went wrong.
std::string CheckReassembly(const uint8_t* data, size_t size);

}  // namespace veltrane::fuzz
