/*
 * Tests the interface registry and the interfaced-object classes around it. Each test class
 * publishes a class record that names its base and its interfaces. It answers interface queries in
 * GetInterfaceEntry and passes unknown identifiers to its base. A live-object counter checks after
 * each test that every implementer was freed. Registry cases cover replacement in place, lookup,
 * rejection of invalid classes with no change, objects per request, singleton instances and
 * components owned by the registry, and GUID text and query answers are checked apart.
 */
#include "base/BaseInterfaces.h"

#include <gtest/gtest.h>

#include "base/WideString.h"

namespace veltrane {
namespace {

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

class ITestA : public virtual IInterface {
public:
    static constexpr TGUID IID{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0xAB}};
    virtual int Id() = 0;
};
class ITestB : public virtual IInterface {
public:
    static constexpr TGUID IID{0x0000ABCD, 0x00EF, 0x0001, {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}};
};

// Counts live objects of the test classes, so lifetimes can be checked.
int gLive = 0;

// Adds ITestA to any interfaced base and counts its instances. N is the value Id answers, so a
// test can tell which class the registry built.
template <class Base, int N>
class TImplA : public Base, public ITestA {
public:
    TImplA() { ++gLive; }
    ~TImplA() override { --gLive; }
    int Id() override { return N; }

protected:
    // Answers ITestA here and passes every other identifier to the base, so queries for the base's
    // interfaces still work.
    void* GetInterfaceEntry(const TGUID& iid) noexcept override {
        if (iid == ITestA::IID) return static_cast<ITestA*>(this);
        return Base::GetInterfaceEntry(iid);
    }
};

class TPlainA : public TImplA<TInterfacedObject2, 1> {
public:
    static const TClass& ClassInfo() noexcept {
        static const TClass c = MakeClass<TPlainA>(u"TPlainA", TInterfacedObject2::ClassInfo(), {ITestA::IID});
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
};

class TOtherA : public TImplA<TInterfacedObject2, 2> {
public:
    static const TClass& ClassInfo() noexcept {
        static const TClass c = MakeClass<TOtherA>(u"TOtherA", TInterfacedObject2::ClassInfo(), {ITestA::IID});
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
};

class TSingleA : public TImplA<TSingletonInterfaced, 3> {
public:
    static const TClass& ClassInfo() noexcept {
        static const TClass c = MakeClass<TSingleA>(u"TSingleA", TSingletonInterfaced::ClassInfo(), {ITestA::IID});
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    // Creates the one instance on the first call and keeps a reference in holder, so the instance
    // outlives every caller's reference until the fixture resets holder. The object is reached
    // through IInterfaceObjected and cast back to the singleton base.
    static TSingletonInterfaced* Singleton() {
        if (!holder) holder = InterfacePtr<ITestA>(new TSingleA());
        return dynamic_cast<TSingletonInterfaced*>(holder.Query<IInterfaceObjected>()->GetObject());
    }
    static inline InterfacePtr<ITestA> holder;
};

class TComponentA : public TComponent, public ITestA {
public:
    // The owner is passed to TComponent. In RegistryLifetime the registry's ComponentOwner keeps
    // these objects until the registry itself is destroyed.
    explicit TComponentA(TComponent* AOwner) : TComponent(AOwner) { ++gLive; }
    ~TComponentA() override { --gLive; }
    static const TClass& ClassInfo() noexcept {
        static const TClass c = MakeClass<TComponentA>(u"TComponentA", TComponent::ClassInfo(), {ITestA::IID});
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    int Id() override { return 4; }

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override {
        if (iid == ITestA::IID) return static_cast<ITestA*>(this);
        return TComponent::GetInterfaceEntry(iid);
    }
};

class TPlainB : public TInterfacedObject2, public ITestB {
public:
    static const TClass& ClassInfo() noexcept {
        static const TClass c = MakeClass<TPlainB>(u"TPlainB", TInterfacedObject2::ClassInfo(), {ITestB::IID});
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override {
        if (iid == ITestB::IID) return static_cast<ITestB*>(this);
        return TInterfacedObject2::GetInterfaceEntry(iid);
    }
};

// Class references that fail validation; they are never instantiated.
const TClass kNotImplementing{u"TNotImplementing", &TInterfacedObject2::ClassInfo(), {ITestB::IID}};
// Like kNotImplementing, which lists only ITestB, these fail Register's checks: this one has a
// base that is neither TInterfacedObject2 nor TComponent, and the next claims ISingletonInterface
// without deriving from TSingletonInterfaced.
const TClass kWrongBase{u"TWrongBase", &TInterfacedObject::ClassInfo(), {ITestA::IID}};
const TClass kFakeSingleton{u"TFakeSingleton", &TInterfacedObject3::ClassInfo(), {ITestA::IID, ISingletonInterface::IID}};

class Registry : public testing::Test {
protected:
    // Resetting holder frees the singleton instance, so gLive reaches zero only if every other
    // reference was also released.
    void TearDown() override {
        TSingleA::holder.reset();
        EXPECT_EQ(gLive, 0) << "an implementer outlived its references";
    }
    // Returns the registry's entries in order, so a test can compare them before and after a call.
    std::vector<std::pair<TGUID, const TClass*>> Pairs() const {
        std::vector<std::pair<TGUID, const TClass*>> r;
        for (size_t i = 0; i < reg.Count(); ++i) r.emplace_back(reg.Items(i).FGUID, reg.Items(i).FClass);
        return r;
    }
    TRegisteredInterfaces reg;
};

// 32 hex digits, 4 hyphens and 2 braces make 38 units, and the digits are grouped 8-4-4-4-12 in
// upper case.
TEST(GUIDText, IsBracedUpperCase38Units) {
    EXPECT_EQ(U8(GUIDToString(ITestA::IID)), "{11111111-2222-3333-4444-5555555555AB}");
    EXPECT_EQ(U8(GUIDToString(ITestB::IID)), "{0000ABCD-00EF-0001-0203-040506070809}");
    EXPECT_EQ(U8(GUIDToString(ISingletonInterface::IID)), "{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}");
    EXPECT_EQ(GUIDToString(TGUID{}).size(), 38u);
}

// Registering ITestA again puts TOtherA at position 0 instead of appending it, and Id 2 shows that
// the new class is the one built.
TEST_F(Registry, RegisteringAgainReplacesTheClassAndKeepsItsPosition) {
    reg.Register(ITestA::IID, TPlainA::ClassInfo());
    reg.Register(ITestB::IID, TPlainB::ClassInfo());
    reg.Register(ITestA::IID, TOtherA::ClassInfo());
    using P = std::pair<TGUID, const TClass*>;
    EXPECT_EQ(Pairs(), (std::vector<P>{{ITestA::IID, &TOtherA::ClassInfo()}, {ITestB::IID, &TPlainB::ClassInfo()}}));
    EXPECT_EQ(reg.GetInterfaceImplementer(ITestA::IID).Query<ITestA>()->Id(), 2);
}

// Find assigns the out argument only on a match, so the sentinel survives a miss.
TEST_F(Registry, FindLeavesTheOutArgumentAloneWhenNothingMatches) {
    reg.Add(ITestA::IID, &TPlainA::ClassInfo());
    TClassInterfacePair sentinel(ITestB::IID, nullptr);
    TClassInterfacePair* found = &sentinel;
    EXPECT_FALSE(reg.Find(ITestB::IID, found));
    EXPECT_EQ(found, &sentinel);
    EXPECT_TRUE(reg.Find(ITestA::IID, found));
    EXPECT_EQ(found->FClass, &TPlainA::ClassInfo());
}

struct ValidationCase {
    const char* name;
    const TClass* cls;
    const char* message;
    // Chooses which of the two exception types the case expects.
    bool notImplemented;  // EInterfaceNotImplementedByClass, else EClassIsNotInherited
};

const ValidationCase kValidationCases[] = {
    {"NotImplementing", &kNotImplementing,
     "Class TNotImplementing does not implement interface {11111111-2222-3333-4444-5555555555AB}", true},
    {"WrongBase", &kWrongBase, "Class TWrongBase is nor a descendant of TInterfacedObject2 nor TComponent", false},
    {"FakeSingleton", &kFakeSingleton, "Class TFakeSingleton is not derived from TSingletonInterfaced class", false},
};

class RegistryValidation : public Registry, public testing::WithParamInterface<ValidationCase> {};

TEST_P(RegistryValidation, FailsWithItsMessageAndLeavesTheRegistryUnchanged) {
    const ValidationCase& c = GetParam();
    // Two valid entries exist before the bad call, so any partial replacement would show up in
    // Pairs.
    reg.Register(ITestB::IID, TPlainB::ClassInfo());
    reg.Register(ITestA::IID, TPlainA::ClassInfo());
    const auto before = Pairs();
    try {
        reg.Register(ITestA::IID, *c.cls);
        ADD_FAILURE() << "registration must fail";
    } catch (const EInterfaceNotImplementedByClass& e) {
        EXPECT_TRUE(c.notImplemented);
        EXPECT_EQ(U8(e.Message()), c.message);
    } catch (const EClassIsNotInherited& e) {
        EXPECT_FALSE(c.notImplemented);
        EXPECT_EQ(U8(e.Message()), c.message);
    }
    EXPECT_EQ(Pairs(), before);
    // A failed registration for a new identifier adds nothing either.
    const TGUID fresh{0x99};
    // Catching the common base ERegisteredInterfacesError requires both specific exception types
    // to derive from it.
    EXPECT_THROW(reg.Register(fresh, *c.cls), ERegisteredInterfacesError);
    EXPECT_EQ(Pairs(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryValidation, testing::ValuesIn(kValidationCases),
                         [](const testing::TestParamInfo<ValidationCase>& i) { return std::string(i.param.name); });

// The lookup must throw before it builds anything, so gLive stays at 0.
TEST_F(Registry, AnUnregisteredIdentifierRaisesAndCreatesNothing) {
    reg.Register(ITestA::IID, TPlainA::ClassInfo());
    try {
        reg.GetInterfaceImplementer(ITestB::IID);
        ADD_FAILURE() << "lookup must fail";
    } catch (const ENoInterfaceForClass& e) {
        EXPECT_EQ(U8(e.Message()), "No class registered for interface {0000ABCD-00EF-0001-0203-040506070809}");
    }
    EXPECT_EQ(gLive, 0);
}

// Each request builds a new TPlainA. Query takes a second reference to the same object, so after
// a.reset the count stays at 2 until that reference is dropped too.
TEST_F(Registry, OrdinaryClassesGiveANewObjectPerRequestThatDiesWithItsLastReference) {
    reg.Register(ITestA::IID, TPlainA::ClassInfo());
    auto a = reg.GetInterfaceImplementer(ITestA::IID);
    auto b = reg.GetInterfaceImplementer(ITestA::IID);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(gLive, 2);
    auto objected = a.Query<ITestA>();
    a.reset();
    EXPECT_EQ(gLive, 2) << "a converted reference keeps the object";
    objected.reset();
    EXPECT_EQ(gLive, 1);
    b.reset();
    EXPECT_EQ(gLive, 0);
}

// Both requests answer the instance kept in holder, and it stays alive after both references are
// dropped until TearDown resets holder.
TEST_F(Registry, SingletonClassesGiveTheOneInstance) {
    reg.Register(ITestA::IID, TSingleA::ClassInfo());
    auto a = reg.GetInterfaceImplementer(ITestA::IID);
    auto b = reg.GetInterfaceImplementer(ITestA::IID);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.Query<ITestA>()->Id(), 3);
    EXPECT_TRUE(a.Query<ISingletonInterface>());
    EXPECT_EQ(gLive, 1);
    a.reset();
    b.reset();
    EXPECT_EQ(gLive, 1) << "the class's holder keeps its instance";
}

// Dropping references does not free components, because the registry's ComponentOwner owns them.
// Two requests make two components, and both live until reg is destroyed at the end of the block.
TEST(RegistryLifetime, ComponentsLiveUntilTheRegistryIsFreed) {
    {
        TRegisteredInterfaces reg;
        reg.Register(ITestA::IID, TComponentA::ClassInfo());
        {
            auto a = reg.GetInterfaceImplementer(ITestA::IID);
            auto b = reg.GetInterfaceImplementer(ITestA::IID);
            EXPECT_NE(a.get(), b.get());
            EXPECT_EQ(a.Query<ITestA>()->Id(), 4);
        }
        EXPECT_EQ(gLive, 2) << "dropping references must not free a component";
        EXPECT_EQ(reg.ComponentOwner().ComponentCount(), 2u);
    }
    EXPECT_EQ(gLive, 0);
}

// Default answers the same object on every call until FreeDefault. Afterwards Default answers an
// empty registry, and the second FreeDefault frees that one too.
TEST(RegistryLifetime, DefaultIsOneObjectUntilFreed) {
    TRegisteredInterfaces* first = &TRegisteredInterfaces::Default();
    EXPECT_EQ(&TRegisteredInterfaces::Default(), first);
    TRegisteredInterfaces::Default().Register(ITestA::IID, TComponentA::ClassInfo());
    (void)TRegisteredInterfaces::Default().GetInterfaceImplementer(ITestA::IID);
    EXPECT_EQ(gLive, 1);
    TRegisteredInterfaces::FreeDefault();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(TRegisteredInterfaces::Default().Count(), 0u);
    TRegisteredInterfaces::FreeDefault();
}

// TSingleA's singleton base answers IInterfaceObjected and ISingletonInterface. TPlainA's
// TInterfacedObject2 base answers neither, since TImplA adds only ITestA.
TEST(Interfaces, QueryInterfaceAnswersOnlyWhatTheObjectImplements) {
    auto a = InterfacePtr<ITestA>(new TSingleA());
    EXPECT_TRUE(a.Query<IInterface>());
    EXPECT_TRUE(a.Query<IInterfaceObjected>());
    EXPECT_TRUE(a.Query<ISingletonInterface>());
    EXPECT_FALSE(a.Query<ITestB>());
    EXPECT_EQ(a.Query<IInterfaceObjected>()->GetObject()->ClassName(), u"TSingleA");
    auto b = InterfacePtr<ITestA>(new TPlainA());
    EXPECT_FALSE(b.Query<IInterfaceObjected>());
    EXPECT_FALSE(b.Query<ISingletonInterface>());
    a.reset();
    b.reset();
    EXPECT_EQ(gLive, 0);
}

}  // namespace
}  // namespace veltrane
