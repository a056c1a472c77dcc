// The class registry and GetClassNames in this program's own copy of the library: joining,
// the buffer's bound, and an empty registry.
#include "AddinTestSupport.h"
#include "addin/NativeComponentRegistry.h"

namespace veltrane::addintest {
namespace {

std::u16string LongName() { return std::u16string(700, u'x'); }
std::u16string ShortName() { return u"Short"; }

// Swaps the process registry for the test's own and puts it back afterwards.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { saved.swap(NativeClasses); }
    void TearDown() override { saved.swap(NativeClasses); }
    TNCList saved;
};

TEST_F(Registry, NamesAreJoinedInRegistrationOrderDuplicatesKept) {
    EXPECT_EQ(std::u16string(GetClassNames()), u"");
    RegisterComponentClass(TNativeComponents{&ShortName, nullptr});
    EXPECT_EQ(std::u16string(GetClassNames()), u"Short");
    RegisterComponentClass<TCustomNativeComponent>();
    RegisterComponentClass(TNativeComponents{&ShortName, nullptr});
    EXPECT_EQ(std::u16string(GetClassNames()), u"Short|AddInNativeExtension|Short");
    AddinUnitDone();
    EXPECT_TRUE(NativeClasses.empty());
    EXPECT_EQ(std::u16string(GetClassNames()), u"");
}

TEST_F(Registry, NamesThatDoNotFitAreCutAtTheBufferBound) {
    // 700 + 1 + 700 code units: only 1003 fit before the terminating zero.
    ClassNamesBuffer[kClassNamesBufferUnits - 1] = u'#';
    RegisterComponentClass(TNativeComponents{&LongName, nullptr});
    RegisterComponentClass(TNativeComponents{&LongName, nullptr});
    const std::u16string names = GetClassNames();
    ASSERT_EQ(names.size(), kClassNamesBufferUnits - 1);
    EXPECT_EQ(names, (LongName() + u"|" + LongName()).substr(0, kClassNamesBufferUnits - 1));
    EXPECT_EQ(ClassNamesBuffer[kClassNamesBufferUnits - 1], u'\0');
}

TEST_F(Registry, ExportsRefuseANullReceiverAndDestroyANullObjectQuietly) {
    RegisterComponentClass<TCustomNativeComponent>();
    EXPECT_EQ(GetClassObject(u"AddInNativeExtension", nullptr), 0);
    void* object = nullptr;
    EXPECT_EQ(DestroyObject(&object), 0);
    EXPECT_EQ(DestroyObject(nullptr), 0);
    ASSERT_EQ(GetClassObject(u"AddInNativeExtension", &object), 1);
    EXPECT_EQ(DestroyObject(&object), 0);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace veltrane::addintest
