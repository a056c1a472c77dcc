#pragma once
// A datagram layer that records the message of every value it delivers and every connection it
// closes: the observer of the budget and stall tests.
#include <cstdint>
#include <string>
#include <vector>

#include "DatagramBytes.h"
#include "transport/npCommonUnit.h"

namespace veltrane::testing {

class TRecordingUnit : public TnpBaseUnit {
public:
    TRecordingUnit() {
        SetOnData([this](const Value& v, int32_t, int64_t) { got.push_back(MessageOf(v)); });
    }
    void OnConnectionBroken(uint64_t c) override { broken.push_back(c); }

    std::vector<std::u16string> got;
    std::vector<uint64_t> broken;
};

}  // namespace veltrane::testing
