/*
 * Answers every host operation for a component from two tables, one of methods and one of
 * properties, each entry with two names. Host numbers below 30000 index the method table; higher
 * numbers go to the Ext* hooks as 30000 + k. Calls convert the host's arguments to values, run the
 * bound operation and write every argument back. Any exception is caught and becomes a false or
 * empty answer, with a report through the connection's AddError and a text in the last-error
 * property. A shared alive flag lets a call that outlives its component avoid touching it
 * afterwards.
 */
#include "addin/CustomNativeComponent.h"

#include <new>
#include <stdexcept>

#include "addin/HostText.h"
#include "addin/HostValue.h"
#include "addin/ModuleVersion.h"
#include "addin/NameMatch.h"
#include "base/Exceptions.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

// The two names of the property that holds the last function failure's text.
const char16_t kLastErrorRu[] = u"ОписаниеПоследнейОшибки";
const char16_t kLastErrorEn[] = u"LastErrorDescription";

// Error code and status codes of the reports that reach the host's AddError.
constexpr uint16_t kErrorCode = 1006;
// Init and function failures are reported with status 1000, procedure failures with 1.
constexpr int32_t kStatusInitOrFunc = 1000;
constexpr int32_t kStatusProc = 1;

// The host's array type has room for this many records.
constexpr uint32_t kMaxHostParams = 1001;

// Builds the message that pt_Get and mt_Get throw for an index that is not in the table.
std::u16string IndexOutOfRange(int32_t index) { return u"Индекс за границами массива [" + IntToText(index) + u"]"; }

std::u16string Quoted(std::u16string_view name) { return u"Свойство \"" + std::u16string(name) + u"\""; }

VarArrayData ParamsFromHost(const _tVariant* Params, uint32_t SizeArray) {
    VarArrayData list;
    // A null array or a zero size both yield an empty list, so ParamsToHost later writes nothing.
    if (Params == nullptr || SizeArray == 0) return list;
    // The throw is caught by CallAsProc or CallAsFunc, which answer false and report the failure.
    if (SizeArray > kMaxHostParams) throw std::length_error("SizeArray exceeds the host's argument array");
    list.reserve(SizeArray);
    for (uint32_t i = 0; i < SizeArray; ++i) list.push_back(HostToValue(Params[i]));
    return list;
}

// Every element goes back, changed or not: that is how by-reference arguments reach the host.
void ParamsToHost(IMemoryManager mm, const VarArrayData& list, _tVariant* Params) {
    // The list was built from this same array, so its size never exceeds what the host passed.
    for (size_t i = 0; i < list.size(); ++i) ValueToHost(mm, list[i], Params[i]);
}

}  // namespace

// This must be called inside a catch block: a bare throw with no exception being handled ends the
// program.
std::u16string CurrentFailureMessage() {
    try {
        // Rethrows the current exception so each catch below can take its message in its own way.
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return Utf8ToUtf16(e.what());
    } catch (...) {
        return u"Unknown exception";
    }
}

TCustomNativeComponent::TCustomNativeComponent() {
    // The last-error property is read-only to the host; only Setpt_ValueDirect changes it.
    mt_Clear();
    pt_Add(kLastErrorRu, kLastErrorEn, true, Value::UString(u""));
}

// Callers that kept a copy of the token see false from now on and stop touching the object.
TCustomNativeComponent::~TCustomNativeComponent() { *alive_ = false; }

std::u16string TCustomNativeComponent::NCClassName() { return u"AddInNativeExtension"; }
std::u16string TCustomNativeComponent::InstanceNCClassName() const { return NCClassName(); }

int32_t TCustomNativeComponent::ExtMethodFind(const std::u16string&) { return -1; }
Value TCustomNativeComponent::ExtMethodCall(int32_t, VarArrayData&) { return Value::Bool(false); }
int32_t TCustomNativeComponent::ExtMethodParamsCount(int32_t) { return 0; }
std::u16string TCustomNativeComponent::ExtMethodName(int32_t, int32_t) { return {}; }

std::u16string TCustomNativeComponent::GetFileVersion() { return ModuleFileVersionText(); }

void TCustomNativeComponent::OnInit() {}
void TCustomNativeComponent::OnDone() {}

// ---- tables ----

void TCustomNativeComponent::mt_Add(std::u16string MethodName1, std::u16string MethodName2, int32_t ParamsCount,
                                    TObjectMethod Mt) {
    // Each new name is checked against both names of every entry. Because mt_Find also asks
    // ExtMethodFind, a name that a hook knows is refused here as well.
    if (mt_Find(MethodName1) != -1 || mt_Find(MethodName2) != -1) {
        throw Exception(u"Метод с указанным именем уже зарегистрирован. [" + MethodName1 + u"," + MethodName2 + u"]");
    }
    _mt.push_back(TMethod{std::move(MethodName1), std::move(MethodName2), ParamsCount, std::move(Mt)});
}

int32_t TCustomNativeComponent::mt_Find(std::u16string_view aMethodName) {
    for (size_t i = 0; i < _mt.size(); ++i) {
        if (NamesMatch(aMethodName, _mt[i].MethodName1) || NamesMatch(aMethodName, _mt[i].MethodName2)) {
            return static_cast<int32_t>(i);
        }
    }
    // Example: a hook that answers 5 becomes host number 30005.
    const int32_t ext = ExtMethodFind(std::u16string(aMethodName));
    if (ext == -1) return -1;
    // Hook numbers beyond what 30000 + k can say in 32 bits would wrap into the table's range.
    if (ext < 0 || ext > INT32_MAX - static_cast<int32_t>(kExtMethodBase)) return -1;
    return ext + static_cast<int32_t>(kExtMethodBase);
}

TMethod TCustomNativeComponent::mt_Get(int32_t Index) const {
    if (Index >= 0 && Index < mt_Count()) return _mt[static_cast<size_t>(Index)];
    // A number from 30000 up gives a placeholder with no operation, which mt_Call routes to the
    // hook. Negative numbers, and numbers past the table but below 30000, throw.
    if (Index >= static_cast<int32_t>(kExtMethodBase)) return TMethod{u"Undefined", u"", 0, nullptr};
    throw Exception(IndexOutOfRange(Index));
}

Value TCustomNativeComponent::mt_Call(int32_t Index, VarArrayData& Params) {
    TMethod m = mt_Get(Index);
    if (Index >= static_cast<int32_t>(kExtMethodBase)) {
        // Example: index 30005 reaches ExtMethodCall as hook 5.
        return ExtMethodCall(Index - static_cast<int32_t>(kExtMethodBase), Params);
    }
    VELTRANE_ASSERT(static_cast<bool>(m.Mt), u"mt_Call: Method (Mt.Mt) is not assigned!");
    // Any change the operation makes to Params is written back to the host by the caller.
    return m.Mt(Params);
}

void TCustomNativeComponent::pt_Add(std::u16string PropertyName1, std::u16string PropertyName2, bool isReadonly,
                                    Value v) {
    // As with methods, both names are checked against both names of every property.
    if (pt_Find(PropertyName1) != -1 || pt_Find(PropertyName2) != -1) {
        throw Exception(u"Свойство с указанным имнем уже зарегистрирован. [" + PropertyName1 + u"," + PropertyName2 +
                        u"]");
    }
    _pl.push_back(TProperty{std::move(PropertyName1), std::move(PropertyName2), isReadonly, std::move(v)});
}

int32_t TCustomNativeComponent::pt_Find(std::u16string_view PropertyName) const {
    for (size_t i = 0; i < _pl.size(); ++i) {
        if (NamesMatch(PropertyName, _pl[i].PropertyName1) || NamesMatch(PropertyName, _pl[i].PropertyName2)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

TProperty TCustomNativeComponent::pt_Get(int32_t Index) const {
    if (Index >= 0 && Index < pt_Count()) return _pl[static_cast<size_t>(Index)];
    throw Exception(IndexOutOfRange(Index));
}

Value TCustomNativeComponent::Getpt_Value(std::u16string_view PropertyName) const {
    const int32_t i = pt_Find(PropertyName);
    if (i == -1) throw Exception(Quoted(PropertyName) + u" не существует");
    return _pl[static_cast<size_t>(i)].Value;
}

Value TCustomNativeComponent::Getpt_ValueDirect(std::u16string_view PropertyName) const {
    return Getpt_Value(PropertyName);
}

void TCustomNativeComponent::Setpt_Value(std::u16string_view PropertyName, Value v) {
    const int32_t i = pt_Find(PropertyName);
    if (i == -1) throw Exception(Quoted(PropertyName) + u" не существует.");
    TProperty& p = _pl[static_cast<size_t>(i)];
    // A read-only property refuses the host-facing setter; Setpt_ValueDirect below skips this
    // check.
    if (p.isReadonly) throw Exception(Quoted(PropertyName) + u" запрещено к изменению.");
    p.Value = std::move(v);
}

void TCustomNativeComponent::Setpt_ValueDirect(std::u16string_view PropertyName, Value v) {
    const int32_t i = pt_Find(PropertyName);
    if (i == -1) throw Exception(Quoted(PropertyName) + u" не существует.");
    _pl[static_cast<size_t>(i)].Value = std::move(v);
}

std::u16string TCustomNativeComponent::MethodNameText(uint32_t Number, uint32_t Alias) {
    if (Number >= kExtMethodBase) {
        // Hook numbers are passed on without looking at Alias; table numbers that are out of range
        // make mt_Get throw.
        return ExtMethodName(static_cast<int32_t>(Number - kExtMethodBase), static_cast<int32_t>(Alias));
    }
    const TMethod m = mt_Get(static_cast<int32_t>(Number));
    if (Alias == 0) return m.MethodName1;
    if (Alias == 1) return m.MethodName2;
    return {};
}

// ---- host operations ----

bool TCustomNativeComponent::Init(IAddInDefBase pConnection) {
    // The connection is stored before OnInit runs, so OnInit can use it and a failure can be
    // reported through it.
    Connection = pConnection;
    try {
        OnInit();
        return true;
    } catch (...) {
        try {
            const std::u16string message = CurrentFailureMessage();
            if (Connection != nullptr) {
                HostTextCopy initText(MemoryManager, u"Init");
                HostTextCopy description(MemoryManager, message);
                HostTextCopy eventSource(MemoryManager, u"Компонента лицензирования");
                // The same description goes to AddError and then, as an external event, under the
                // fixed source name.
                Connection->Data->AddError(Connection, kErrorCode, initText.get(), description.get(),
                                           kStatusInitOrFunc);
                Connection->Data->ExternalEvent(Connection, eventSource.get(), initText.get(), description.get());
            }
        } catch (...) {
            // The report itself failed (no memory): the answer still says the init failed.
        }
        // OnInit's failure is answered with false whether or not the report went out.
        return false;
    }
}

bool TCustomNativeComponent::setMemManager(IMemoryManager aMemManager) {
    MemoryManager = aMemManager;
    return true;
}

int32_t TCustomNativeComponent::GetInfo() { return 2000; }

void TCustomNativeComponent::Done() {
    // Only the method table is cleared; the properties stay until the object is destroyed.
    mt_Clear();
    try {
        OnDone();
    } catch (...) {
        // Nothing to report to: the host is letting go of the component.
    }
}

bool TCustomNativeComponent::RegisterExtensionAs(char16_t** wsExtensionName) {
    if (wsExtensionName == nullptr) return false;
    *wsExtensionName = nullptr;
    try {
        char16_t* text = nullptr;
        // The name is placed in host memory; the out parameter receives it only once that
        // succeeds, and stays null on failure.
        PutHostText(MemoryManager, InstanceNCClassName(), text);
        *wsExtensionName = text;
        return true;
    } catch (...) {
        return false;
    }
}

uint32_t TCustomNativeComponent::GetNProps() { return static_cast<uint32_t>(pt_Count()); }

uint32_t TCustomNativeComponent::FindProp(const char16_t* wsPropName) {
    try {
        // pt_Find's -1 cast to unsigned is 0xFFFFFFFF, the same value as kHostNotFound, so
        // "absent" and "failed" look alike to the host.
        return static_cast<uint32_t>(pt_Find(TextFromHost(wsPropName)));
    } catch (...) {
        return kHostNotFound;
    }
}

char16_t* TCustomNativeComponent::GetPropName(uint32_t PropNum, uint32_t PropAlias) {
    try {
        const TProperty p = pt_Get(static_cast<int32_t>(PropNum));
        // Alias 0 gives the first name, alias 1 the second, and any other alias an empty text.
        const std::u16string name = PropAlias == 0 ? p.PropertyName1 : PropAlias == 1 ? p.PropertyName2 : u"";
        char16_t* text = nullptr;
        PutHostText(MemoryManager, name, text);
        return text;
    } catch (...) {
        return nullptr;
    }
}

bool TCustomNativeComponent::GetPropValue(uint32_t PropNum, _tVariant* pvarPropVal) {
    if (pvarPropVal == nullptr) return false;
    try {
        // A number above INT32_MAX turns negative in the cast, so pt_Get throws and the answer is
        // false.
        const TProperty p = pt_Get(static_cast<int32_t>(PropNum));
        ValueToHost(MemoryManager, p.Value, *pvarPropVal);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCustomNativeComponent::SetPropValue(uint32_t PropNum, _tVariant* pvarPropVal) {
    // A writable property takes the host's value; anything that cannot be stored answers false
    // rather than reporting success for a value that went nowhere.
    if (pvarPropVal == nullptr) return false;
    try {
        const int32_t index = static_cast<int32_t>(PropNum);
        const TProperty p = pt_Get(index);
        if (p.isReadonly) return false;
        // The index was already checked by pt_Get, so this element exists.
        _pl[static_cast<size_t>(index)].Value = HostToValue(*pvarPropVal);
        return true;
    } catch (...) {
        return false;
    }
}

bool TCustomNativeComponent::IsPropReadable(uint32_t) { return true; }

bool TCustomNativeComponent::IsPropWritable(uint32_t PropNum) {
    try {
        return !pt_Get(static_cast<int32_t>(PropNum)).isReadonly;
    } catch (...) {
        return false;
    }
}

uint32_t TCustomNativeComponent::GetNMethods() { return static_cast<uint32_t>(mt_Count()); }

uint32_t TCustomNativeComponent::FindMethod(const char16_t* aMethodName) {
    try {
        // As with FindProp, a -1 from mt_Find reaches the host as kHostNotFound; hook methods come
        // back as 30000 + k.
        return static_cast<uint32_t>(mt_Find(TextFromHost(aMethodName)));
    } catch (...) {
        return kHostNotFound;
    }
}

char16_t* TCustomNativeComponent::GetMethodName(uint32_t lMethodNum, uint32_t lMethodAlias) {
    try {
        char16_t* text = nullptr;
        PutHostText(MemoryManager, MethodNameText(lMethodNum, lMethodAlias), text);
        return text;
    } catch (...) {
        return nullptr;
    }
}

uint32_t TCustomNativeComponent::GetNParams(uint32_t lMethodNum) {
    try {
        // Table methods report their registered count; numbers from 30000 up ask the hook. Any
        // exception answers 0.
        if (lMethodNum < kExtMethodBase) {
            return static_cast<uint32_t>(mt_Get(static_cast<int32_t>(lMethodNum)).ParamsCount);
        }
        return static_cast<uint32_t>(ExtMethodParamsCount(static_cast<int32_t>(lMethodNum - kExtMethodBase)));
    } catch (...) {
        return 0;
    }
}

bool TCustomNativeComponent::GetParamDefValue(uint32_t, uint32_t, _tVariant* pvarParamDefValue) {
    // No parameter ever has a default here: the slot is marked empty and the answer is false.
    if (pvarParamDefValue != nullptr) pvarParamDefValue->vt = HostType::Empty;
    return false;
}

// Every method, procedure or not, is declared to return a value.
bool TCustomNativeComponent::HasRetVal(uint32_t) { return true; }

// The host may destroy the component inside the method (from an event the method raised): what
// follows the method's return uses only the host's memory manager, kept before the call, and
// reports a failure only while the component lives.
bool TCustomNativeComponent::CallAsProc(uint32_t lMethodNum, _tVariant* Params, uint32_t SizeArray) {
    const std::shared_ptr<bool> alive = alive_;
    // The manager is copied because the component may be destroyed during the call, and writing
    // the arguments back needs it afterwards.
    const IMemoryManager mm = MemoryManager;
    try {
        VarArrayData list = ParamsFromHost(Params, SizeArray);
        mt_Call(static_cast<int32_t>(lMethodNum), list);
        ParamsToHost(mm, list, Params);
        return true;
    } catch (...) {
        // A failure is reported only while the component still exists; otherwise the false answer
        // alone reaches the host.
        if (*alive) ReportCallFailure(lMethodNum, CurrentFailureMessage(), false);
        return false;
    }
}

bool TCustomNativeComponent::CallAsFunc(uint32_t lMethodNum, _tVariant* RetValue, _tVariant* Params,
                                        uint32_t SizeArray) {
    const std::shared_ptr<bool> alive = alive_;
    const IMemoryManager mm = MemoryManager;
    try {
        // Cleared first, so a successful call always leaves it empty.
        Setpt_ValueDirect(kLastErrorEn, Value::UString(u""));
        VarArrayData list = ParamsFromHost(Params, SizeArray);
        Value result = mt_Call(static_cast<int32_t>(lMethodNum), list);
        // With no return slot, the result is dropped but the arguments are still written back.
        if (RetValue != nullptr) ValueToHost(mm, result, *RetValue);
        ParamsToHost(mm, list, Params);
        return true;
    } catch (...) {
        if (*alive) ReportCallFailure(lMethodNum, CurrentFailureMessage(), true);
        return false;
    }
}

void TCustomNativeComponent::ReportCallFailure(uint32_t lMethodNum, const std::u16string& message,
                                               bool asFunction) noexcept {
    try {
        // A number that names no method cannot be named: its decimal text stands in.
        auto nameOf = [&](uint32_t alias) -> std::u16string {
            try {
                // A procedure is named by mt_Get, which gives "Undefined" for hook numbers. A
                // function is named through MethodNameText, which asks the hook.
                if (!asFunction) return mt_Get(static_cast<int32_t>(lMethodNum)).MethodName1;
                return MethodNameText(lMethodNum, alias);
            } catch (...) {
                // Example: number 7 with three table methods makes mt_Get throw, so the name is
                // "7".
                return IntToText(static_cast<int32_t>(lMethodNum));
            }
        };
        if (asFunction) {
            try {
                // The property holds text like "Function <second name> - <message>", while the
                // AddError source below uses the first name.
                Setpt_ValueDirect(kLastErrorEn, Value::UString(u"Function " + nameOf(1) + u" - " + message));
            } catch (...) {
                // The property is gone (the component cleared its table): the report still goes out.
            }
        }
        // Without a connection, only the property records the failure.
        if (Connection == nullptr) return;
        HostTextCopy source(MemoryManager, nameOf(0));
        HostTextCopy description(MemoryManager, message);
        Connection->Data->AddError(Connection, kErrorCode, source.get(), description.get(),
                                   asFunction ? kStatusInitOrFunc : kStatusProc);
    } catch (...) {
        // Out of memory while reporting: the answer false still tells the host the call failed.
    }
}

// The locale the host passes is ignored.
void TCustomNativeComponent::SetLocale(const char16_t*) {}

}  // namespace veltrane
