#include "AddinTestSupport.h"

#include "base/BaseUnit.h"

namespace veltrane::addintest {
namespace {

// The format settings decide the separators of the invalid-date message; the library fixes
// them at load, and so does this test program.
class BaseUnitEnvironment : public ::testing::Environment {
public:
    void SetUp() override { BaseUnitInit(); }
};
const auto* const baseUnit = ::testing::AddGlobalTestEnvironment(new BaseUnitEnvironment);

}  // namespace

const std::vector<RecordExpectation>& MakeExpectations() {
    static const std::vector<RecordExpectation> table = {
        {0, code::Empty},
        {1, code::Empty},
        {2, code::I4, 2147483646},
        {3, code::I8, 2147483647},  // the boundary itself already goes as 64-bit
        {4, code::I8, -2147483647},
        {5, code::I4, 5},
        {6, code::Bool, 1},
        {7, code::R8, 0, 1.5},
        {8, code::R8, 0, 2.5},
        {9, code::DayCount, 0, 44196.5},
        {10, code::PWStr, 0, 0, u"abc"},
        {11, code::PWStr, 0, 0, u""},
        {12, code::Blob, 0, 0, u"", std::string("\x01\x02\x03", 3)},  // bounds 0..3: 3 bytes
        {13, code::Blob, 0, 0, u"", ""},                            // empty array: empty blob
        {14, code::Empty, 0, 0, u"", "", u"Неподдерживаемый тип массива."},
        {15, code::Empty},
        {16, code::I8, -1},  // all 64 bits of the unsigned maximum
        {17, code::I4, -5},
        {18, code::Blob, 0, 0, u"", std::string("\x09\x08", 2)},  // bounds 5..6: only 2 elements exist
        {19, code::Bool, 0},
    };
    return table;
}

void ExpectRecord(const HostVariant& r, const RecordExpectation& e, const TestMemoryManager& memory) {
    SCOPED_TRACE("Make(" + std::to_string(e.make) + ")");
    ASSERT_EQ(r.vt, e.vt);
    EXPECT_EQ(r.cbElements, 0);
    EXPECT_EQ(r.v1, 0);
    switch (e.vt) {
        case code::I4: EXPECT_EQ(r.i4, e.number); break;
        case code::I8: EXPECT_EQ(r.i8, e.number); break;
        case code::Bool: EXPECT_EQ(r.boolean, e.number); break;
        case code::R8:
        case code::DayCount: EXPECT_EQ(r.r8, e.real); break;
        case code::PWStr:
            EXPECT_EQ(TextOf(r), e.text);
            EXPECT_EQ(r.textLen, static_cast<int32_t>(e.text.size()));
            EXPECT_EQ(memory.SizeOf(r.text), (e.text.size() + 1) * 2);
            EXPECT_TRUE(memory.IsLive(r.text));
            break;
        case code::Blob:
            EXPECT_EQ(BlobOf(r), e.blob);
            EXPECT_EQ(r.blobLen, static_cast<int32_t>(e.blob.size()));
            if (!e.blob.empty()) {
                EXPECT_EQ(memory.SizeOf(r.blob), e.blob.size());
            }
            break;
        default: break;
    }
}

}  // namespace veltrane::addintest
