#pragma once
// Conversion between the host's _tVariant records and Values.
#include <cstdint>

#include "addin/HostTables.h"
#include "base/Value.h"

namespace veltrane {

// One host record as a Value. Codes the component does not take (everything but 0, 3, 5, 7, 11,
// 22, 23) fail with "Неподдерживаемый тип данных"; so does a blob with a negative length or
// without bytes.
Value HostToValue(const _tVariant& record);

// Converts v into an existing record: what the record held (text or blob) is released first,
// then the record is cleared and filled. Fails with "Неподдерживаемый тип массива." for arrays
// other than byte arrays; the record is then left empty.
void ValueToHost(IMemoryManager mm, const Value& v, _tVariant& record);

// Releases the text or blob a record holds and clears it to empty.
void ClearHostRecord(IMemoryManager mm, _tVariant& record) noexcept;

// A date Value from its parts, or a failure with "'%s' is not a valid date and time" (a part of
// 65535 written as "?", separators from the module format settings).
Value EncodeHostDateTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                         uint16_t second, uint16_t millisecond);

// A record the component fills for one host call and releases afterwards.
class OwnedHostRecord {
public:
    explicit OwnedHostRecord(IMemoryManager mm) : mm_(mm), record_{} {}
    ~OwnedHostRecord() { ClearHostRecord(mm_, record_); }
    OwnedHostRecord(const OwnedHostRecord&) = delete;
    OwnedHostRecord& operator=(const OwnedHostRecord&) = delete;

    _tVariant& get() noexcept { return record_; }

private:
    IMemoryManager mm_;
    _tVariant record_;
};

}  // namespace veltrane
