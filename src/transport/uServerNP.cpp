/*
 * Sends SAData as one EventRecordInfo datagram with no extra payload.
 */
#include "transport/uServerNP.h"

namespace veltrane {

void TServerNP::EventRecordInfo(const Value& SAData) {
    SendDatagramm(SAData, kEventRecordDataType, nullptr, 0);
}

}  // namespace veltrane
