// The components as the host sees them: the exports, the object header and its three tables,
// every entry called with the interface pointer's address. On Windows this drives the test DLL
// loaded with LoadLibraryW; elsewhere the same calls go to the linked library.
#include <cstring>

#include "AddinTestSupport.h"
#include "TestComponents.h"

namespace veltrane::addintest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;
namespace tc = testcomponents;

// All bits set: the number FindMethod and FindProp answer when no name matches. Passed as a
// number, it also serves as the largest out-of-range index.
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// Reads one pointer-sized word at a byte offset through memcpy, so the header is inspected as raw
// bytes without treating it as any C++ type.
void* WordAt(void* header, size_t offset) {
    void* word = nullptr;
    std::memcpy(&word, static_cast<char*>(header) + offset, sizeof word);
    return word;
}

// A TestA object given memory manager and connection, as a host sets it up; every test ends
// with all host memory released and no entry misused.
class Boundary : public ::testing::Test {
protected:
    // The memory manager must be set before Init, because Init already uses the connection and may
    // allocate host memory. Either step failing stops the test.
    void SetUp() override {
        a = std::make_unique<HostComponent>(TestExports(), u"TestA");
        ASSERT_TRUE(a->SetMemManager(&memory));
        ASSERT_TRUE(a->Init(&connection));
    }
    // The component is destroyed first, so every block it still owns is released before the live
    // count is checked. Any leaked text shows up here as a nonzero count.
    void TearDown() override {
        a.reset();
        EXPECT_EQ(memory.LiveCount(), 0u) << "host memory left allocated";
        EXPECT_THAT(memory.Violations(), IsEmpty());
        EXPECT_THAT(connection.Violations(), IsEmpty());
    }
    // Reads property 0 through the host interface as a PWStr. HostVariants owns the block and
    // releases it, so calling this does not disturb the live count.
    std::u16string LastError() {
        HostVariants v(memory, 1);
        EXPECT_TRUE(a->GetPropValue(tc::kPropLastError, v.data()));
        EXPECT_EQ(v[0].vt, code::PWStr);
        return TextOf(v[0]);
    }
    TestMemoryManager memory;
    TestConnection connection{&memory};
    std::unique_ptr<HostComponent> a;
};

// Names are joined with '|' in the order RegisterTestComponents registered them, TestA before
// TestB.
TEST(Exports, ClassNamesAreJoinedWithBarInRegistrationOrder) {
    EXPECT_EQ(ClassNames(TestExports()), u"TestA|TestB");
}

// Only an exact, case-sensitive class name yields an object. The output starts at 0x10, so a
// failure is seen to overwrite it with null. DestroyObject answers 0 and nulls the pointer; a
// second call on the null pointer does nothing.
TEST(Exports, ClassObjectOnlyForAnExactCaseSensitiveName) {
    struct Case {
        const char16_t* name;
        int32_t result;
    };
    const Case cases[] = {{u"TestA", 1}, {u"TestB", 1},  {u"testa", 0}, {u"TESTB", 0},       {u"Test", 0},
                          {u"TestA ", 0}, {u"", 0},      {nullptr, 0},  {u"TestA|TestB", 0}, {u"AddInNativeExtension", 0}};
    const HostExports& e = TestExports();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? ToUtf8(c.name) : "null");
        void* object = reinterpret_cast<void*>(0x10);  // must be overwritten either way
        EXPECT_EQ(e.GetClassObject(c.name, &object), c.result);
        EXPECT_EQ(object != nullptr, c.result == 1);
        EXPECT_EQ(e.DestroyObject(&object), 0);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(e.DestroyObject(&object), 0);  // a second destroy does nothing
    }
}

// Arming through a TestA object makes the next TestB construction fail, so the switch is state
// shared across objects. The test disarms it at the end so later tests can create TestB again.
TEST(Exports, ConstructorFailureAnswersZeroAndNull) {
    TestMemoryManager memory;
    HostComponent a(TestExports(), u"TestA");
    a.SetMemManager(&memory);
    HostVariants on(memory, 1);
    on[0] = MakeBool(true);
    ASSERT_TRUE(a.CallAsProc(tc::kArmBrokenB, on.data(), 1));
    void* object = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(TestExports().GetClassObject(u"TestB", &object), 0);
    EXPECT_EQ(object, nullptr);
    on[0] = MakeBool(false);
    ASSERT_TRUE(a.CallAsProc(tc::kArmBrokenB, on.data(), 1));
    EXPECT_NO_THROW(HostComponent(TestExports(), u"TestB"));
}

// Entries are 8 bytes wide, so the second interface starts at kProcsOffset + 40 (entry 5) and the
// third at kProcsOffset + 176 (entry 22). Each interface's word at 32, 40 and 48 holds the same
// self pointer, which ties all three back to one component.
TEST(Exports, HeaderPointsItsThreeInterfacesIntoOneTableOfEntries) {
    HostComponent a(TestExports(), u"TestA");
    char* h = static_cast<char*>(a.Header());
    EXPECT_EQ(WordAt(h, 0), h + kProcsOffset + 0 * 8);
    EXPECT_EQ(WordAt(h, 8), h + kProcsOffset + 5 * 8);
    EXPECT_EQ(WordAt(h, 16), h + kProcsOffset + 22 * 8);
    void* self = WordAt(h, kSelfOffset);
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(WordAt(h, 32), self);
    EXPECT_EQ(WordAt(h, 40), self);
    EXPECT_EQ(WordAt(h, 48), self);
    // The four no-op positions hold one and the same entry; all 25 are filled.
    const void* noop = WordAt(h, kProcsOffset);
    // Entry 0 is slot 0 of the first interface; entries 5 and 22 are slot 0 of the other two; 24
    // is the last entry.
    for (size_t i : {5u, 22u, 24u}) EXPECT_EQ(WordAt(h, kProcsOffset + 8 * i), noop);
    for (size_t i = 0; i < kProcsCount; ++i) EXPECT_NE(WordAt(h, kProcsOffset + 8 * i), nullptr) << i;
    // The no-ops take any arguments and do nothing.
    a.Call<void>(Iface::Init, 0);
    a.Call<void>(Iface::LanguageExtender, 0, 1, 2, 3);
    a.Call<void>(Iface::Locale, 0);
}

// Each object has its own header, its own self pointer and its own connection.
TEST(Exports, TwoObjectsAreIndependent) {
    TestMemoryManager memory;
    TestConnection first{&memory}, second{&memory};
    auto one = std::make_unique<HostComponent>(TestExports(), u"TestA");
    HostComponent two(TestExports(), u"TestA");
    EXPECT_NE(one->Header(), two.Header());
    EXPECT_NE(WordAt(one->Header(), kSelfOffset), WordAt(two.Header(), kSelfOffset));
    one->SetMemManager(&memory);
    two.SetMemManager(&memory);
    one->Init(&first);
    two.Init(&second);
    // The first object is destroyed before the call, showing the second does not depend on it. Its
    // event reaches only its own connection.
    one.reset();
    HostVariants args(memory, 3);
    args[0] = MakeText(memory, u"s");
    args[1] = MakeText(memory, u"m");
    args[2] = MakeText(memory, u"d");
    EXPECT_TRUE(two.CallAsProc(tc::kRaiseEvent, args.data(), 3));
    EXPECT_THAT(second.Events(), ElementsAre(HostEvent{u"s", u"m", u"d"}));
    EXPECT_THAT(first.Events(), IsEmpty());
}

// Init goes through the first interface, while CallAsProc uses the second. An event arriving at
// the connection given to Init proves both reach one component. SetLocale exercises the third
// interface.
TEST_F(Boundary, BothTablesReachTheSameComponent) {
    // The connection given through the first table is the one the second table's call uses.
    HostVariants args(memory, 3);
    for (uint32_t i = 0; i < 3; ++i) args[i] = MakeText(memory, u"x");
    EXPECT_TRUE(a->CallAsProc(tc::kRaiseEvent, args.data(), 3));
    EXPECT_EQ(connection.EventCount(), 1u);
    EXPECT_THAT(a->RegisterExtensionAs(), Optional(std::u16string(u"TestA")));
    a->SetLocale(u"ru_RU");
}

TEST_F(Boundary, AnswersAboutTheComponent) {
    // HasRetVal and IsPropReadable answer true for every number, even 30000 and kNotFound. Only
    // IsPropWritable checks the number and the read-only flag.
    EXPECT_EQ(a->GetInfo(), 2000);
    EXPECT_EQ(a->GetNProps(), 2u);
    EXPECT_EQ(a->GetNMethods(), tc::kMethodCountA);
    for (uint32_t n : {0u, 5u, 30000u, kNotFound}) {
        EXPECT_TRUE(a->HasRetVal(n));
        EXPECT_TRUE(a->IsPropReadable(n));
    }
    EXPECT_FALSE(a->IsPropWritable(tc::kPropLastError));
    EXPECT_TRUE(a->IsPropWritable(tc::kPropCounter));
    EXPECT_FALSE(a->IsPropWritable(2));
    EXPECT_FALSE(a->IsPropWritable(kNotFound));
    HostVariant def = MakeI4(3);
    // Defaults are never offered: the answer is false, and the record is reset to Empty even
    // though it held an I4.
    EXPECT_FALSE(a->GetParamDefValue(tc::kEcho, 0, &def));
    EXPECT_EQ(def.vt, code::Empty);
}

// "TestA" is 5 UTF-16 units plus the zero, 6 × 2 = 12 bytes. The block belongs to the caller, so
// the test releases it itself.
TEST_F(Boundary, RegisterExtensionAsHandsOverTheClassNameInHostMemory) {
    char16_t* name = nullptr;
    ASSERT_TRUE(a->Call<bool>(Iface::LanguageExtender, 1, &name));
    EXPECT_EQ(std::u16string(name), u"TestA");
    EXPECT_EQ(memory.SizeOf(name), 12u);
    memory.Release(name);
}

// Extension names such as "Ext" and "РасширениеСбой" are found too, at their own numbers beyond
// the method table. An empty name matches nothing.
TEST_F(Boundary, MethodsAreFoundByEitherNameInAnyCase) {
    struct Case {
        const char16_t* name;
        uint32_t number;
    };
    const Case cases[] = {
        {u"Echo", tc::kEcho},       {u"echo", tc::kEcho},         {u"ECHO", tc::kEcho},
        {u"Эхо", tc::kEcho},        {u"ЭХО", tc::kEcho},          {u"Release", tc::kRelease},
        {u"РЕЛИЗ", tc::kRelease},   {u"релиз", tc::kRelease},     {u"сломатьб", tc::kArmBrokenB},
        {u"Ext", tc::kExt},         {u"РасширениеСбой", tc::kExtFail},
        {u"Nothing", kNotFound},    {u"", kNotFound},
    };
    for (const Case& c : cases) EXPECT_EQ(a->FindMethod(c.name), c.number) << ToUtf8(c.name);
}

TEST_F(Boundary, PropertiesAreFoundByEitherNameInAnyCase) {
    EXPECT_EQ(a->FindProp(u"lasterrordescription"), 0u);
    EXPECT_EQ(a->FindProp(u"ОПИСАНИЕПОСЛЕДНЕЙОШИБКИ"), 0u);
    EXPECT_EQ(a->FindProp(u"счётчик"), tc::kPropCounter);
    EXPECT_EQ(a->FindProp(u"Nothing"), kNotFound);
    // A null name pointer answers kNotFound instead of being read.
    EXPECT_EQ(a->FindPropRaw(nullptr), kNotFound);
}

// Any alias other than 0 and 1 gives an empty name, not null. Null is kept for numbers out of
// range, which include kMethodCountA itself and 29999, just below the extension numbers.
TEST_F(Boundary, NamesByNumberAndAliasWithNullForNumbersOutOfRange) {
    EXPECT_THAT(a->GetPropName(0, 0), Optional(std::u16string(u"ОписаниеПоследнейОшибки")));
    EXPECT_THAT(a->GetPropName(0, 1), Optional(std::u16string(u"LastErrorDescription")));
    EXPECT_THAT(a->GetPropName(0, 2), Optional(std::u16string(u"")));
    EXPECT_EQ(a->GetPropName(2, 0), std::nullopt);
    EXPECT_EQ(a->GetPropName(kNotFound, 0), std::nullopt);
    EXPECT_THAT(a->GetMethodName(tc::kEcho, 0), Optional(std::u16string(u"Echo")));
    EXPECT_THAT(a->GetMethodName(tc::kEcho, 1), Optional(std::u16string(u"Эхо")));
    EXPECT_THAT(a->GetMethodName(tc::kEcho, 2), Optional(std::u16string(u"")));
    EXPECT_THAT(a->GetMethodName(tc::kExt, 1), Optional(std::u16string(u"Расширение")));
    EXPECT_EQ(a->GetMethodName(tc::kMethodCountA, 0), std::nullopt);
    EXPECT_EQ(a->GetMethodName(29999, 0), std::nullopt);
    // An empty name is a lone terminating zero.
    char16_t* empty = a->Call<char16_t*>(Iface::LanguageExtender, 4, 0u, 7u);
    EXPECT_EQ(memory.SizeOf(empty), 2u);
    memory.Release(empty);
}

// An out-of-range number answers 0 parameters rather than failing, like the name look-ups above.
TEST_F(Boundary, ParameterCountsWithZeroForNumbersOutOfRange) {
    EXPECT_EQ(a->GetNParams(tc::kEcho), 1u);
    EXPECT_EQ(a->GetNParams(tc::kSwap), 2u);
    EXPECT_EQ(a->GetNParams(tc::kExt), 2u);
    EXPECT_EQ(a->GetNParams(tc::kExtFail), 0u);
    EXPECT_EQ(a->GetNParams(tc::kMethodCountA), 0u);
    EXPECT_EQ(a->GetNParams(29999), 0u);
}

// Done clears only the method table. Property values survive and extension numbers are still
// found. LastError still reads empty afterwards.
TEST_F(Boundary, DoneEmptiesTheMethodTableButKeepsPropertiesAndExtensions) {
    a->Done();
    EXPECT_EQ(a->GetNMethods(), 0u);
    EXPECT_EQ(a->GetNProps(), 2u);
    EXPECT_EQ(a->FindMethod(u"Echo"), kNotFound);
    EXPECT_EQ(a->FindMethod(u"Ext"), tc::kExt);
    EXPECT_EQ(LastError(), u"");
}

// Even an empty description is handed over as a host block: textLen 0, 2 bytes for the zero alone.
TEST_F(Boundary, PropertyValuesGoToTheHostAndOnlyWritableOnesTakeNewValues) {
    HostVariants v(memory, 1);
    ASSERT_TRUE(a->GetPropValue(tc::kPropLastError, v.data()));
    EXPECT_EQ(v[0].vt, code::PWStr);
    EXPECT_EQ(v[0].textLen, 0);
    EXPECT_EQ(memory.SizeOf(v[0].text), 2u);
    EXPECT_FALSE(a->GetPropValue(2, v.data()));
    EXPECT_FALSE(a->GetPropValue(kNotFound, v.data()));

    HostVariant value = MakeI4(42);
    EXPECT_TRUE(a->SetPropValue(tc::kPropCounter, &value));
    ASSERT_TRUE(a->GetPropValue(tc::kPropCounter, v.data()));  // releases the text it held
    EXPECT_EQ(v[0].vt, code::I4);
    EXPECT_EQ(v[0].i4, 42);
    EXPECT_FALSE(a->SetPropValue(tc::kPropLastError, &value));  // read-only: nothing stored
    EXPECT_EQ(LastError(), u"");
    EXPECT_FALSE(a->SetPropValue(2, &value));
    // A record code the conversion does not support is refused with false, like a read-only or
    // out-of-range property.
    HostVariant unsupported = MakeCode(code::OleStr);
    EXPECT_FALSE(a->SetPropValue(tc::kPropCounter, &unsupported));
}

// For each row of MakeExpectations, "Make" builds a value that must reach the host record exactly.
// A failing row must instead leave "Function Создать - " plus its message in LastErrorDescription.
// ClearCalls lets each row check that success reported nothing to the connection.
TEST_F(Boundary, EveryValueKindComesBackFromAFunction) {
    for (const RecordExpectation& e : MakeExpectations()) {
        HostVariants ret(memory, 1);
        HostVariants args(memory, 1);
        args[0] = MakeI4(static_cast<int32_t>(e.make));
        connection.ClearCalls();
        const bool ok = a->CallAsFunc(tc::kMake, ret.data(), args.data(), 1);
        if (!e.failure.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(LastError(), u"Function Создать - " + e.failure);
            continue;
        }
        ASSERT_TRUE(ok) << e.make;
        ExpectRecord(ret[0], e, memory);
        EXPECT_THAT(connection.Calls(), IsEmpty());
    }
}

// Echo hands back what it was given, both as the result and in the argument. An I4 at 2147483647
// comes back as I8, matching the Make table's boundary. The blob holds a zero byte to show it is
// copied by length.
TEST_F(Boundary, HostValuesGoThroughAMethodAndBack) {
    struct Case {
        const char* name;
        HostVariant in;
        RecordExpectation out;
    };
    // 23 h 59 min 58 s is 86398 seconds, so the day count gains 86398/86400 ≈ 0.999977 of a day.
    const double lastSecond = 44196.0 + (23 * 3600 + 59 * 60 + 58) / 86400.0;
    const Case cases[] = {
        {"i4", MakeI4(-5), {0, code::I4, -5}},
        {"i4 max", MakeI4(2147483647), {0, code::I8, 2147483647}},
        {"r8", MakeR8(1.25), {0, code::R8, 0, 1.25}},
        {"bool", MakeBool(true), {0, code::Bool, 1}},
        {"empty", MakeEmpty(), {0, code::Empty}},
        {"text", MakeText(memory, u"abc"), {0, code::PWStr, 0, 0, u"abc"}},
        {"blob", MakeBlob(memory, std::string("\x01\x00\x02\x03", 4)), {0, code::Blob, 0, 0, u"", std::string("\x01\x00\x02\x03", 4)}},
        {"tm", MakeTm(120, 11, 31, 23, 59, 58), {0, code::DayCount, 0, lastSecond}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostVariants ret(memory, 1);
        HostVariants args(memory, 1);
        args[0] = c.in;  // the host's text or blob now belongs to args
        ASSERT_TRUE(a->CallAsFunc(tc::kEcho, ret.data(), args.data(), 1));
        if (c.out.vt == code::DayCount) {
            ASSERT_EQ(ret[0].vt, code::DayCount);
            // Compared within 1e-9 because the value goes through calendar fields and back.
            EXPECT_NEAR(ret[0].r8, c.out.real, 1e-9);
            EXPECT_EQ(args[0].vt, code::DayCount);  // written back even though unchanged
        } else {
            ExpectRecord(ret[0], c.out, memory);
            ExpectRecord(args[0], c.out, memory);
        }
    }
}

// Swap exchanges its two arguments under either call kind; a function call here passes a null
// result record. The host's "left" block is released and a new copy allocated for args[1], so one
// block stays live.
TEST_F(Boundary, ArgumentsChangedByTheMethodReachTheHostAndOldTextsAreReleased) {
    for (bool asFunction : {true, false}) {
        SCOPED_TRACE(asFunction ? "CallAsFunc" : "CallAsProc");
        HostVariants args(memory, 2);
        args[0] = MakeText(memory, u"left");
        args[1] = MakeI4(2);
        const bool ok = asFunction ? a->CallAsFunc(tc::kSwap, nullptr, args.data(), 2)
                                   : a->CallAsProc(tc::kSwap, args.data(), 2);
        ASSERT_TRUE(ok);
        EXPECT_EQ(args[0].vt, code::I4);
        EXPECT_EQ(args[0].i4, 2);
        EXPECT_EQ(TextOf(args[1]), u"left");
        EXPECT_EQ(memory.LiveCount(), 1u);  // the host's "left" was released, the new copy lives
    }
}

// The extension gets the host's arguments like a table method: it answers 2 and writes a text into
// the first argument.
TEST_F(Boundary, ExtensionMethodsAreCalledWithTheirOwnNumberAndChangeArguments) {
    HostVariants ret(memory, 1);
    HostVariants args(memory, 2);
    args[0] = MakeI4(1);
    args[1] = MakeI4(2);
    ASSERT_TRUE(a->CallAsFunc(tc::kExt, ret.data(), args.data(), 2));
    EXPECT_EQ(ret[0].i4, 2);
    EXPECT_EQ(TextOf(args[0]), u"ext");
}

// One failure scenario. The same call is made as a function and as a procedure, and the two report
// different source names.
struct FailureCase {
    const char* name;
    uint32_t method;
    HostVariant (*arg)(TestMemoryManager&);
    std::u16string funcSource;  // AddError source from CallAsFunc: the first name
    std::u16string procSource;  // from CallAsProc: the table entry's first name
    std::u16string lastErrorName;  // the second name, in "Function <name> - <message>"
    std::u16string message;  // empty: only the prefix is checked
};

// Each parameter runs on a freshly set-up Boundary object.
class CallFailures : public Boundary, public ::testing::WithParamInterface<FailureCase> {};

// Every failure makes exactly one AddError call with code 1006. Its second number is 1000 from
// CallAsFunc and 1 from CallAsProc. Its texts are the source and the message.
TEST_P(CallFailures, AreReportedToAddErrorAndLastErrorDescription) {
    const FailureCase& f = GetParam();
    for (bool asFunction : {true, false}) {
        SCOPED_TRACE(asFunction ? "CallAsFunc" : "CallAsProc");
        // A successful function call first empties the description of an earlier failure.
        HostVariants ok(memory, 1);
        ok[0] = MakeI4(1);
        ASSERT_TRUE(a->CallAsFunc(tc::kEcho, nullptr, ok.data(), 1));
        EXPECT_EQ(LastError(), u"");
        connection.ClearCalls();

        HostVariants ret(memory, 1);
        HostVariants args(memory, 1);
        args[0] = f.arg(memory);
        const bool result = asFunction ? a->CallAsFunc(f.method, ret.data(), args.data(), 1)
                                       : a->CallAsProc(f.method, args.data(), 1);
        EXPECT_FALSE(result);
        const auto calls = connection.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, "AddError");
        EXPECT_THAT(calls[0].ints, ElementsAre(1006, asFunction ? 1000 : 1));
        ASSERT_EQ(calls[0].texts.size(), 2u);
        EXPECT_EQ(calls[0].texts[0], asFunction ? f.funcSource : f.procSource);
        const std::u16string message = calls[0].texts[1];
        if (f.message.empty()) {
            EXPECT_THAT(ToUtf8(message), StartsWith("mt_Call: Method (Mt.Mt) is not assigned!"));
        } else {
            EXPECT_EQ(message, f.message);
        }
        // Procedures leave the description as it was; functions name the method in it.
        EXPECT_EQ(LastError(), asFunction ? u"Function " + f.lastErrorName + u" - " + message : u"");
    }
}

// Factories rather than fixed records, so any text is allocated in the current test's memory
// manager on each iteration.
HostVariant TextBoom(TestMemoryManager& m) { return MakeText(m, u"boom"); }
HostVariant OleStr(TestMemoryManager&) { return MakeCode(code::OleStr); }
HostVariant Nine(TestMemoryManager&) { return MakeCode(code::Nine); }
// Month 12 is past December in the zero-based field, so conversion fails with "13" in the message.
HostVariant Month13(TestMemoryManager&) { return MakeTm(120, 12, 31, 23, 59, 58); }
HostVariant One(TestMemoryManager&) { return MakeI4(1); }

// For "extension fails", the procedure path names the table entry, which for extension numbers is
// the "Undefined" entry. The function path uses the name the method was registered with.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallFailures,
    ::testing::Values(
        FailureCase{"method fails", tc::kFail, &TextBoom, u"Fail", u"Fail", u"Сбой", u"boom"},
        FailureCase{"unsupported argument", tc::kEcho, &OleStr, u"Echo", u"Echo", u"Эхо", u"Неподдерживаемый тип данных"},
        FailureCase{"code nine", tc::kEcho, &Nine, u"Echo", u"Echo", u"Эхо", u"Неподдерживаемый тип данных"},
        FailureCase{"invalid date", tc::kEcho, &Month13, u"Echo", u"Echo", u"Эхо",
                    u"'2020.13.31 23:59:58,0' is not a valid date and time"},
        FailureCase{"no operation", tc::kUnbound, &One, u"Unbound", u"Unbound", u"БезОперации", u""},
        FailureCase{"extension fails", tc::kExtFail, &One, u"ExtFail", u"Undefined", u"РасширениеСбой", u"ext failed"},
        // Numbers that name no method cannot be named: their decimal text stands in.
        FailureCase{"number out of range", 100, &One, u"100", u"100", u"100", u"Индекс за границами массива [100]"},
        FailureCase{"number far out of range", 29999, &One, u"29999", u"29999", u"29999",
                    u"Индекс за границами массива [29999]"}),
    [](const auto& info) {
        // The test name is built from the case name with spaces replaced by underscores.
        std::string n = info.param.name;
        for (char& ch : n) if (ch == ' ') ch = '_';
        return n;
    });

// Row 14 of the Make table: the method runs, but converting its array of texts fails. The result
// record stays Empty and the failure is left in LastErrorDescription.
TEST_F(Boundary, UnsupportedResultFailsAfterTheMethodRan) {
    HostVariants ret(memory, 1);
    HostVariants args(memory, 1);
    args[0] = MakeI4(14);  // an array of texts
    EXPECT_FALSE(a->CallAsFunc(tc::kMake, ret.data(), args.data(), 1));
    EXPECT_EQ(LastError(), u"Function Создать - Неподдерживаемый тип массива.");
    EXPECT_EQ(ret[0].vt, code::Empty);
}

// With capacity 1, the first event is accepted and the second refused; RaiseEvent answers with the
// host's reply. Each raise sets the buffer depth just before sending, and only the accepted event
// can be drained.
TEST_F(Boundary, EventsCarryTheHostsAnswerBackToTheMethod) {
    connection.SetEventCapacity(1);
    for (bool expected : {true, false}) {
        HostVariants ret(memory, 1);
        HostVariants args(memory, 3);
        args[0] = MakeText(memory, u"VeltraneAxNative");
        args[1] = MakeText(memory, u"msg");
        args[2] = MakeText(memory, u"");
        ASSERT_TRUE(a->CallAsFunc(tc::kRaiseEvent, ret.data(), args.data(), 3));
        EXPECT_EQ(ret[0].vt, code::Bool);
        EXPECT_EQ(ret[0].boolean, expected ? 1 : 0);
    }
    EXPECT_THAT(connection.CallNames(),
                ElementsAre("SetEventBufferDepth", "ExternalEvent", "SetEventBufferDepth", "ExternalEvent"));
    EXPECT_THAT(connection.DrainEvents(), ElementsAre(HostEvent{u"VeltraneAxNative", u"msg", u""}));
}

// The version comes from the components' module, not from this test program, which answers zeros.
TEST_F(Boundary, FileVersionIsTheComponentModulesOwn) {
    HostVariants ret(memory, 1);
    ASSERT_TRUE(a->CallAsFunc(tc::kRelease, ret.data(), nullptr, 0));
    EXPECT_EQ(TextOf(ret[0]), ExpectedModuleVersion());
}

// The one refused allocation makes the name null rather than crashing; the next request is served
// normally.
TEST_F(Boundary, RefusedHostAllocationGivesANullNameNotACrash) {
    memory.FailNextAllocations(1);
    EXPECT_EQ(a->GetPropName(0, 0), std::nullopt);
    EXPECT_THAT(a->GetPropName(0, 0), Optional(std::u16string(u"ОписаниеПоследнейОшибки")));
}

// TestB's Init fails. The failure goes first to AddError and then as an external event from the
// licensing source, both carrying kInitFailure. Every copy made for these calls is released
// afterwards, and the component still answers look-ups.
TEST(InitFailure, IsReportedAsAnErrorAndALicensingEventWithReleasedCopies) {
    TestMemoryManager memory;
    TestConnection connection{&memory};
    HostComponent b(TestExports(), u"TestB");
    b.SetMemManager(&memory);
    EXPECT_FALSE(b.Init(&connection));
    const auto calls = connection.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "AddError");
    EXPECT_THAT(calls[0].ints, ElementsAre(1006, 1000));
    EXPECT_THAT(calls[0].texts, ElementsAre(u"Init", tc::kInitFailure));
    EXPECT_EQ(calls[1].entry, "ExternalEvent");
    EXPECT_THAT(calls[1].texts, ElementsAre(u"Компонента лицензирования", u"Init", tc::kInitFailure));
    // "Init" is 4 UTF-16 units plus the zero, 5 × 2 = 10 bytes, allocated through the host memory
    // manager.
    EXPECT_EQ(memory.SizeOf(calls[0].textBlocks[0]), 10u);
    EXPECT_EQ(memory.LiveCount(), 0u);
    EXPECT_THAT(connection.Violations(), IsEmpty());
    // The component stays usable.
    EXPECT_EQ(b.FindMethod(u"пинг"), 0u);
}

// With no memory manager set, the same two reports are still made, and the connection records no
// misuse of the texts.
TEST(InitFailure, WithoutMemoryManagerStillReportsThroughTheLibraryHeap) {
    TestConnection connection;
    HostComponent b(TestExports(), u"TestB");
    EXPECT_FALSE(b.Init(&connection));
    EXPECT_THAT(connection.CallNames(), ElementsAre("AddError", "ExternalEvent"));
    EXPECT_THAT(connection.Violations(), IsEmpty());
}

// With a null connection there is nowhere to report, so Init only answers false.
TEST(InitFailure, WithoutConnectionAnswersFalseQuietly) {
    HostComponent b(TestExports(), u"TestB");
    EXPECT_FALSE(b.InitRaw(nullptr));
}

// Without Init there is no connection: a failing method and an out-of-range number both answer
// false without reporting.
TEST(WithoutConnection, FailingCallsAnswerFalse) {
    TestMemoryManager memory;
    HostComponent a(TestExports(), u"TestA");
    a.SetMemManager(&memory);
    HostVariants args(memory, 1);
    args[0] = MakeText(memory, u"boom");
    EXPECT_FALSE(a.CallAsFunc(tc::kFail, nullptr, args.data(), 1));
    EXPECT_FALSE(a.CallAsProc(100, args.data(), 1));
}

}  // namespace
}  // namespace veltrane::addintest
