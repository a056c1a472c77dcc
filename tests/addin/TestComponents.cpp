/*
 * Builds the two test component classes and the values their methods return. TestA's constructor
 * adds its ordinary methods and one property, and the closures work on the caller's parameter
 * array, so by-reference changes such as Swap reach the caller. Its four overrides add two
 * extension methods outside that table. TestB's constructor reads a flag that TestA's ArmBrokenB
 * sets, so a test arms it through one component before creating the other.
 */
#include "TestComponents.h"

#include <atomic>
#include <utility>

#include "addin/NativeComponentRegistry.h"
#include "base/Exceptions.h"

namespace veltrane::testcomponents {
namespace {

// Shared by every TestA and TestB in the process. It is atomic so that a write from a method call
// and a read in TestB's constructor need no lock.
std::atomic<bool> brokenB{false};

// Fills a one-dimensional UI1 array from bytes, starting at index low; for example, Bytes(5, 6,
// {9, 8}) puts 9 at index 5 and 8 at index 6.
Value Bytes(int32_t low, int32_t high, std::initializer_list<uint8_t> bytes) {
    Value a = Value::Array1(vt::UI1, low, high);
    int32_t i = low;
    for (uint8_t b : bytes) a.ArrayRef().Put(i++, Value::Integer(vt::UI1, b));
    return a;
}

}  // namespace

// Each n picks a fixed value: empty, null, I4 values at and near the limits, each scalar kind,
// strings, arrays with zero and non-zero lower bounds, and an empty array with bounds 0..-1. Any n
// outside 0..19 throws.
Value MakeValue(int64_t n) {
    switch (n) {
        case 0: return Value();
        case 1: return Value::Null();
        case 2: return Value::Integer(vt::I4, 2147483646);
        case 3: return Value::Integer(vt::I4, 2147483647);
        case 4: return Value::Integer(vt::I4, -2147483647);
        case 5: return Value::Integer(vt::I8, 5);
        case 6: return Value::Bool(true);
        case 7: return Value::Single(1.5f);
        case 8: return Value::Currency(25000);  // 2.5
        case 9: return Value::Date(44196.5);
        case 10: return Value::BStr(u"abc");
        case 11: return Value::UString(u"");
        case 12: return Bytes(0, 3, {1, 2, 3, 4});
        case 13: return Value::Array1(vt::UI1, 0, -1);
        case 14: {
            Value a = Value::Array1(vt::BStr, 0, 1);
            a.ArrayRef().Put(0, Value::BStr(u"x"));
            return a;
        }
        case 15: return Value::Error(5);
        case 16: return Value::UInt64(0xFFFFFFFFFFFFFFFFull);
        case 17: return Value::Integer(vt::I2, -5);
        case 18: return Bytes(5, 6, {9, 8});
        case 19: return Value::Bool(false);
        default: throw Exception(u"no such value");
    }
}

TestA::TestA() {
    // The order of these calls gives the numbers that MethodA lists in the header. The third
    // argument is the parameter count.
    mt_Add(u"Release", u"Релиз", 0, [this](VarArrayData&) { return Value::UString(GetFileVersion()); });
    mt_Add(u"Echo", u"Эхо", 1, [](VarArrayData& p) { return p.at(0); });
    mt_Add(u"Fail", u"Сбой", 1, [](VarArrayData& p) -> Value { throw Exception(p.at(0).ToText()); });
    mt_Add(u"Swap", u"Обмен", 2, [](VarArrayData& p) {
        std::swap(p.at(0), p.at(1));
        return Value();
    });
    mt_Add(u"Make", u"Создать", 1, [](VarArrayData& p) { return MakeValue(p.at(0).ToInt64()); });
    // Added with no callable, so the number and both names exist but no operation is bound.
    mt_Add(u"Unbound", u"БезОперации", 0, nullptr);
    mt_Add(u"RaiseEvent", u"Событие", 3, [this](VarArrayData& p) {
        return Value::Bool(ExternalEvent(p.at(0).ToText(), p.at(1).ToText(), p.at(2).ToText()));
    });
    mt_Add(u"ArmBrokenB", u"СломатьБ", 1, [](VarArrayData& p) {
        brokenB = p.at(0).ToBool();
        return Value();
    });
    pt_Add(u"Counter", u"Счётчик", false, Value::Integer(vt::I4, 7));
}

// Checks both extension entries under either alias and answers index 0 or 1, or -1 when nothing
// matches.
int32_t TestA::ExtMethodFind(const std::u16string& Name) {
    for (int32_t i = 0; i < 2; ++i) {
        if (Name == ExtMethodName(i, 0) || Name == ExtMethodName(i, 1)) return i;
    }
    return -1;
}

// Index 1 is ExtFail and always throws. Otherwise the first parameter, if there is one, becomes
// "ext", and the result is the count received, so a call with two parameters answers 2.
Value TestA::ExtMethodCall(int32_t Index, VarArrayData& Params) {
    if (Index == 1) throw Exception(u"ext failed");
    if (!Params.empty()) Params[0] = Value::BStr(u"ext");
    return Value::Integer(vt::I4, static_cast<int64_t>(Params.size()));
}

int32_t TestA::ExtMethodParamsCount(int32_t Index) { return Index == 0 ? 2 : 0; }

std::u16string TestA::ExtMethodName(int32_t Index, int32_t Alias) {
    static const char16_t* const names[2][2] = {{u"Ext", u"Расширение"}, {u"ExtFail", u"РасширениеСбой"}};
    // An index or alias outside 0..1 answers the empty string instead of reading past the table.
    if (Index < 0 || Index > 1 || Alias < 0 || Alias > 1) return {};
    return names[Index][Alias];
}

TestB::TestB() {
    // The flag is checked before any method is added.
    if (brokenB) throw Exception(kBrokenConstructor);
    mt_Add(u"Ping", u"Пинг", 0, [](VarArrayData&) { return Value::Integer(vt::I4, 1); });
}

void TestB::OnInit() { throw Exception(kInitFailure); }

void RegisterTestComponents() {
    RegisterComponentClass<TestA>();
    RegisterComponentClass<TestB>();
}

}  // namespace veltrane::testcomponents
