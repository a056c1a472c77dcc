// Text and memory that cross the boundary: exact host allocation sizes, zero termination in
// memory the host did not zero, the library heap before setMemManager, failed allocations.
#include <cstring>
#include <new>

#include "AddinTestSupport.h"
#include "addin/HostText.h"

namespace veltrane::addintest {
namespace {

struct TextCase {
    std::u16string text;
    uint32_t bytes;
};

class PutHostTextSizes : public ::testing::TestWithParam<TextCase> {};

TEST_P(PutHostTextSizes, AllocatesLengthPlusOneCodeUnitsInHostMemoryZeroTerminated) {
    TestMemoryManager memory;
    char16_t* p = nullptr;
    PutHostText(AsMemoryManager(memory), GetParam().text, p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memory.SizeOf(p), GetParam().bytes);
    // The host fills fresh blocks with a pattern: the terminating zero must be written.
    EXPECT_EQ(std::u16string(p, GetParam().text.size() + 1), GetParam().text + u'\0');
    FreeHostBuffer(AsMemoryManager(memory), p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(memory.LiveCount(), 0u);
    EXPECT_THAT(memory.Violations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Texts, PutHostTextSizes,
                         ::testing::Values(TextCase{u"", 2}, TextCase{u"abc", 8}, TextCase{u"Релиз", 12},
                                           TextCase{u"a\U0001F600", 8}));

TEST(HostText, WithoutMemoryManagerUsesTheLibraryHeap) {
    char16_t* p = nullptr;
    PutHostText(nullptr, u"Init", p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p), u"Init");
    FreeHostBuffer(nullptr, p);  // a leak or a mismatched free shows under the sanitizers
    EXPECT_EQ(p, nullptr);
}

TEST(HostText, HostCopyIsReleasedWhenItsOwnerGoes) {
    TestMemoryManager memory;
    const void* block = nullptr;
    {
        HostTextCopy copy(AsMemoryManager(memory), u"xy");
        block = copy.get();
        EXPECT_TRUE(memory.IsLive(block));
    }
    EXPECT_FALSE(memory.IsLive(block));
    EXPECT_EQ(memory.SizeOf(block), 6u);
}

TEST(HostText, RefusedHostAllocationFailsWithoutWritingThroughNull) {
    TestMemoryManager memory;
    memory.FailNextAllocations(1);
    char16_t* p = nullptr;
    EXPECT_THROW(PutHostText(AsMemoryManager(memory), u"abc", p), std::bad_alloc);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(memory.LiveCount(), 0u);
}

TEST(HostText, TextFromHostStopsAtTheFirstZeroAndTakesNullAsEmpty) {
    const char16_t inner[] = {u'a', u'b', 0, u'c', 0};
    EXPECT_EQ(TextFromHost(inner), u"ab");
    EXPECT_EQ(TextFromHost(nullptr), u"");
    EXPECT_EQ(TextFromHost(u""), u"");
}

TEST(HostText, FreeOfNullIsNotPassedToTheHost) {
    TestMemoryManager memory;
    char16_t* p = nullptr;
    FreeHostBuffer(AsMemoryManager(memory), p);
    EXPECT_THAT(memory.Violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace veltrane::addintest
