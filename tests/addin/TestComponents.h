#pragma once
// Two component classes for testing the boundary: "TestA" with methods of every shape (each
// kind of result, failures, by-reference changes, a missing operation, extension methods) and
// "TestB", whose initialisation fails and whose constructor can be made to fail.
#include <cstdint>
#include <string>

#include "addin/NativeComponent.h"

namespace veltrane::testcomponents {

// Method numbers of TestA.
enum MethodA : uint32_t {
    kRelease = 0,     // "Release"/"Релиз": the module's file version
    kEcho = 1,        // "Echo"/"Эхо"(x): x
    kFail = 2,        // "Fail"/"Сбой"(text): fails with that text
    kSwap = 3,        // "Swap"/"Обмен"(a, b): swaps its two arguments
    kMake = 4,        // "Make"/"Создать"(n): the n-th value of MakeValue
    kUnbound = 5,     // "Unbound"/"БезОперации": no bound operation
    kRaiseEvent = 6,  // "RaiseEvent"/"Событие"(source, message, data): the host's answer
    kArmBrokenB = 7,  // "ArmBrokenB"/"СломатьБ"(on): TestB's constructor fails while on
};
inline constexpr uint32_t kMethodCountA = 8;

// Property numbers of TestA.
inline constexpr uint32_t kPropLastError = 0;
inline constexpr uint32_t kPropCounter = 1;  // "Counter"/"Счётчик", writable, starts as 7

// Extension methods of TestA: "Ext"/"Расширение" (2 parameters: answers how many it got and
// sets the first to "ext") and "ExtFail"/"РасширениеСбой" (fails with "ext failed").
inline constexpr uint32_t kExt = 30000;
inline constexpr uint32_t kExtFail = 30001;

// Values "Make" answers, by number; kMakeCount of them.
Value MakeValue(int64_t n);
inline constexpr int64_t kMakeCount = 20;

class TestA : public TNativeComponent {
public:
    TestA();
    static std::u16string NCClassName() { return u"TestA"; }
    std::u16string InstanceNCClassName() const override { return NCClassName(); }

    int32_t ExtMethodFind(const std::u16string& Name) override;
    Value ExtMethodCall(int32_t Index, VarArrayData& Params) override;
    int32_t ExtMethodParamsCount(int32_t Index) override;
    std::u16string ExtMethodName(int32_t Index, int32_t Alias) override;
};

class TestB : public TNativeComponent {
public:
    TestB();
    static std::u16string NCClassName() { return u"TestB"; }
    std::u16string InstanceNCClassName() const override { return NCClassName(); }
    void OnInit() override;  // fails with kInitFailure
};

inline constexpr char16_t kInitFailure[] = u"Лицензия не найдена";
inline constexpr char16_t kBrokenConstructor[] = u"TestB cannot be built";

// Registers TestA then TestB.
void RegisterTestComponents();

}  // namespace veltrane::testcomponents
