#pragma once
// Shared by the addin tests: the components' exports (the DLL's on Windows, the linked library's
// elsewhere), the expected host records for the values TestA's "Make" answers, and a check of a
// host record against one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hostkit/HostComponent.h"
#include "hostkit/HostObjects.h"
#include "addin/HostTables.h"

namespace veltrane::addintest {

using namespace veltrane::hostkit;

// The exports of the test components (TestA, TestB registered).
const HostExports& TestExports();
// The version the test components' module reports ("1.2.3.4" from the DLL's resource).
std::u16string ExpectedModuleVersion();

// What a Value should become in a host record.
struct RecordExpectation {
    int64_t make;  // argument of "Make"
    uint16_t vt;
    int64_t number = 0;  // code 3, 17 and 11
    double real = 0;     // codes 5 and 6
    std::u16string text = {};  // code 22
    std::string blob = {};     // code 23
    std::u16string failure = {};  // non-empty: the conversion fails with this message
};

const std::vector<RecordExpectation>& MakeExpectations();

// Checks the record and, for texts, that the host block holds exactly the text and its zero.
void ExpectRecord(const HostVariant& r, const RecordExpectation& e, const TestMemoryManager& memory);

inline IMemoryManager AsMemoryManager(TestMemoryManager& m) { return static_cast<IMemoryManager>(m.Object()); }
inline IAddInDefBase AsConnection(TestConnection& c) { return static_cast<IAddInDefBase>(c.Object()); }
inline _tVariant& AsRecord(HostVariant& v) { return *reinterpret_cast<_tVariant*>(&v); }

}  // namespace veltrane::addintest
