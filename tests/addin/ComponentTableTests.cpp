// The component base's tables: duplicate names, look-ups in any case, numbers out of range,
// property access rules and their messages, and name matching itself.
#include "AddinTestSupport.h"
#include "addin/CustomNativeComponent.h"
#include "addin/ModuleVersion.h"
#include "addin/NameMatch.h"
#include "base/Exceptions.h"

namespace veltrane::addintest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs f and returns the UTF-8 text of the first veltrane Exception it throws, or "<no failure>"
// when it returns normally. Each check can then compare the exact message, punctuation included.
// Exceptions of other types pass through and fail the test.
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return ToUtf8(e.Message());
    }
    return "<no failure>";
}

// Each test gets a fresh component. The look-ups below show that the component's own
// LastErrorDescription already holds property number 0. The registrations here therefore give
// methods 0 and 1 and property 1.
class Tables : public ::testing::Test {
protected:
    Tables() {
        c.mt_Add(u"Release", u"Релиз", 0, [](VarArrayData&) { return Value::Integer(vt::I4, 1); });
        // Registered with no operation, so calling number 1 reaches the assertion path tested
        // below.
        c.mt_Add(u"Unbound", u"БезОперации", 0, nullptr);
        // Registered with false and later accepts Setpt_Value, unlike LastErrorDescription, which
        // refuses it.
        c.pt_Add(u"Mode", u"Режим", false, Value::Integer(vt::I4, 1));
    }
    TCustomNativeComponent c;
};

// Only letter case is folded: Ё matches ё but not е, and a trailing space or a missing letter
// breaks the match. A Latin letter that looks Cyrillic also breaks it. Two empty names match.
TEST(NamesMatch, IgnoresCaseOfLatinAndCyrillicOnly) {
    struct Case {
        std::u16string a, b;
        bool match;
    };
    const Case cases[] = {
        {u"Release", u"RELEASE", true},   {u"Релиз", u"РЕЛИЗ", true},     {u"релиз", u"РеЛиЗ", true},
        {u"Ёлка", u"ёЛКА", true},         {u"ёлка", u"елка", false},      {u"Release", u"Releas", false},
        {u"Release", u"Release ", false}, {u"", u"", true},              {u"", u"a", false},
        {u"Релиз", u"Pелиз", false},  // Latin P is not Cyrillic Р
    };
    for (const Case& k : cases) {
        EXPECT_EQ(NamesMatch(k.a, k.b), k.match) << ToUtf8(k.a) << " / " << ToUtf8(k.b);
    }
}

// Both names of an entry find the same number in any case; an unknown name answers -1 instead of
// failing.
TEST_F(Tables, LookUpsFindEitherNameInAnyCase) {
    for (const char16_t* name : {u"release", u"RELEASE", u"Релиз", u"РЕЛИЗ", u"релиз"}) {
        EXPECT_EQ(c.mt_Find(name), 0) << ToUtf8(name);
    }
    EXPECT_EQ(c.mt_Find(u"безоперации"), 1);
    EXPECT_EQ(c.mt_Find(u"missing"), -1);
    EXPECT_EQ(c.pt_Find(u"lastERRORdescription"), 0);
    EXPECT_EQ(c.pt_Find(u"ОПИСАНИЕПОСЛЕДНЕЙОШИБКИ"), 0);
    EXPECT_EQ(c.pt_Find(u"режим"), 1);
    EXPECT_EQ(c.pt_Find(u"missing"), -1);
}

// A new name clashes with either name of an existing entry: "RELEASE" in the second slot hits the
// first name "Release", and "релиз" in the first slot hits the second name "Релиз". Refused
// additions leave both tables at two entries.
TEST_F(Tables, DuplicateNamesAreRefusedIgnoringCase) {
    EXPECT_EQ(FailureOf([&] { c.mt_Add(u"Other", u"RELEASE", 0, nullptr); }),
              "Метод с указанным именем уже зарегистрирован. [Other,RELEASE]");
    EXPECT_EQ(FailureOf([&] { c.mt_Add(u"релиз", u"x", 0, nullptr); }),
              "Метод с указанным именем уже зарегистрирован. [релиз,x]");
    EXPECT_EQ(FailureOf([&] { c.pt_Add(u"x", u"lasterrordescription", true, Value()); }),
              "Свойство с указанным имнем уже зарегистрирован. [x,lasterrordescription]");
    EXPECT_EQ(c.mt_Count(), 2);
    EXPECT_EQ(c.pt_Count(), 2);
}

// Every number from the table's size up to 29999 fails with the index in brackets. From 30000 on,
// numbers belong to extensions, and mt_Get answers an "Undefined" entry with no operation instead
// of failing.
TEST_F(Tables, NumbersOutOfRangeFailWithTheIndexAndExtensionNumbersAreUndefined) {
    EXPECT_EQ(FailureOf([&] { c.mt_Get(-1); }), "Индекс за границами массива [-1]");
    EXPECT_EQ(FailureOf([&] { c.mt_Get(2); }), "Индекс за границами массива [2]");
    EXPECT_EQ(FailureOf([&] { c.mt_Get(29999); }), "Индекс за границами массива [29999]");
    EXPECT_EQ(FailureOf([&] { c.pt_Get(2); }), "Индекс за границами массива [2]");
    const TMethod undefined = c.mt_Get(30000);
    EXPECT_EQ(undefined.MethodName1, u"Undefined");
    EXPECT_EQ(undefined.MethodName2, u"");
    EXPECT_FALSE(undefined.Mt);
}

// A missing operation throws EAssertionFailed rather than a plain Exception, and its message
// carries the source position after the text. Number 30005 is not in the table, so it goes to the
// extension hook, whose default answers false.
TEST_F(Tables, CallingAMethodWithoutOperationIsAnAssertionWithItsSourcePosition) {
    VarArrayData none;
    try {
        c.mt_Call(1, none);
        FAIL() << "no failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_THAT(ToUtf8(e.Message()), StartsWith("mt_Call: Method (Mt.Mt) is not assigned! ("));
        EXPECT_THAT(ToUtf8(e.Message()), HasSubstr(", line "));
    }
    EXPECT_EQ(c.mt_Call(0, none), Value::Integer(vt::I4, 1));
    EXPECT_EQ(c.mt_Call(30005, none), Value::Bool(false));  // the default extension hook
}

// The getters' "does not exist" message has no final period; the setters' message has one.
// Setpt_Value refuses a read-only property, while Setpt_ValueDirect writes it anyway. Both look
// names up in either language and any case.
TEST_F(Tables, PropertyAccessRespectsReadOnlyUnlessDirect) {
    EXPECT_EQ(FailureOf([&] { c.Getpt_Value(u"Nope"); }), "Свойство \"Nope\" не существует");
    EXPECT_EQ(FailureOf([&] { c.Getpt_ValueDirect(u"Nope"); }), "Свойство \"Nope\" не существует");
    EXPECT_EQ(FailureOf([&] { c.Setpt_Value(u"Nope", Value()); }), "Свойство \"Nope\" не существует.");
    EXPECT_EQ(FailureOf([&] { c.Setpt_ValueDirect(u"Nope", Value()); }), "Свойство \"Nope\" не существует.");
    EXPECT_EQ(FailureOf([&] { c.Setpt_Value(u"LastErrorDescription", Value::BStr(u"x")); }),
              "Свойство \"LastErrorDescription\" запрещено к изменению.");
    c.Setpt_ValueDirect(u"lasterrordescription", Value::BStr(u"x"));
    EXPECT_EQ(c.Getpt_Value(u"ОписаниеПоследнейОшибки"), Value::BStr(u"x"));
    c.Setpt_Value(u"режим", Value::Integer(vt::I4, 2));
    EXPECT_EQ(c.Getpt_ValueDirect(u"Mode"), Value::Integer(vt::I4, 2));
}

// With no version resource, both the free function and the component answer four zeros rather than
// failing.
TEST(ModuleVersion, ModuleWithoutVersionResourceAnswersZeros) {
    // This test program carries no version resource.
    EXPECT_EQ(ModuleFileVersionText(), u"0.0.0.0");
    TCustomNativeComponent c;
    EXPECT_EQ(c.GetFileVersion(), u"0.0.0.0");
}

}  // namespace
}  // namespace veltrane::addintest
