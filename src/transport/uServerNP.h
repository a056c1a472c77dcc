#pragma once
// The server the bridge component creates: adds the one sending operation.
#include "transport/npServerUnit.h"

namespace veltrane {

class TServerNP : public TnpServerUnit {
public:
    // DataType of EventRecordInfo datagrams; travels as its low byte, 189.
    static constexpr int32_t kEventRecordDataType = 5565;

    // One datagram to every live client, freshly numbered, no answer awaited; result dropped.
    void EventRecordInfo(const Value& SAData);
};

}  // namespace veltrane
