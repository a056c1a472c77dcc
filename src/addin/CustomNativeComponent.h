#pragma once
// TCustomNativeComponent: the base of every component. A derived class fills the method and
// property tables in its constructor; the base answers every host operation reached through the
// object header. No host operation lets an exception out: a failure becomes an answer (false,
// 0, a null text, "not found") or an error report through the host's AddError.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addin/HostTables.h"
#include "base/Value.h"

namespace veltrane {

struct TObjectHeader;

// An operation bound to its object; it may change the arguments, which then go back to the host.
using TObjectMethod = std::function<Value(VarArrayData& Params)>;

struct TMethod {
    std::u16string MethodName1;
    std::u16string MethodName2;
    int32_t ParamsCount = 0;
    TObjectMethod Mt;  // empty: no bound operation
};

struct TProperty {
    std::u16string PropertyName1;
    std::u16string PropertyName2;
    bool isReadonly = false;
    ::veltrane::Value Value;
};

using TMethodsList = std::vector<TMethod>;
using TPropertiesList = std::vector<TProperty>;

// Host numbers from here on name methods outside the table (extension hooks).
inline constexpr uint32_t kExtMethodBase = 30000;
// The host's "not found": -1 as an unsigned number.
inline constexpr uint32_t kHostNotFound = 0xFFFFFFFFu;

class TCustomNativeComponent {
public:
    TCustomNativeComponent();
    virtual ~TCustomNativeComponent();
    TCustomNativeComponent(const TCustomNativeComponent&) = delete;
    TCustomNativeComponent& operator=(const TCustomNativeComponent&) = delete;

    // The class's registered name. A derived class that registers under its own name hides this
    // with a static NCClassName of its own and overrides InstanceNCClassName to answer it.
    static std::u16string NCClassName();
    // NCClassName of the object's own class (what RegisterExtensionAs hands the host).
    virtual std::u16string InstanceNCClassName() const;

    // Methods outside the table; the host sees hook number k as 30000 + k.
    virtual int32_t ExtMethodFind(const std::u16string& Name);
    virtual Value ExtMethodCall(int32_t Index, VarArrayData& Params);
    virtual int32_t ExtMethodParamsCount(int32_t Index);
    virtual std::u16string ExtMethodName(int32_t Index, int32_t Alias);

    // The file version of the module holding this code ("0.0.0.0" without a version resource).
    virtual std::u16string GetFileVersion();

    virtual void OnInit();
    virtual void OnDone();

    // Host operations, in table order.
    virtual bool Init(IAddInDefBase pConnection);
    virtual bool setMemManager(IMemoryManager aMemManager);
    virtual int32_t GetInfo();
    virtual void Done();
    virtual bool RegisterExtensionAs(char16_t** wsExtensionName);
    virtual uint32_t GetNProps();
    virtual uint32_t FindProp(const char16_t* wsPropName);
    virtual char16_t* GetPropName(uint32_t PropNum, uint32_t PropAlias);
    virtual bool GetPropValue(uint32_t PropNum, _tVariant* pvarPropVal);
    virtual bool SetPropValue(uint32_t PropNum, _tVariant* pvarPropVal);
    virtual bool IsPropReadable(uint32_t PropNum);
    virtual bool IsPropWritable(uint32_t PropNum);
    virtual uint32_t GetNMethods();
    virtual uint32_t FindMethod(const char16_t* aMethodName);
    virtual char16_t* GetMethodName(uint32_t lMethodNum, uint32_t lMethodAlias);
    virtual uint32_t GetNParams(uint32_t lMethodNum);
    virtual bool GetParamDefValue(uint32_t lMethodNum, uint32_t lParamNum, _tVariant* pvarParamDefValue);
    virtual bool HasRetVal(uint32_t lMethodNum);
    virtual bool CallAsProc(uint32_t lMethodNum, _tVariant* Params, uint32_t SizeArray);
    virtual bool CallAsFunc(uint32_t lMethodNum, _tVariant* RetValue, _tVariant* Params, uint32_t SizeArray);
    virtual void SetLocale(const char16_t* Loc);

    // A fresh header for this component (Object1..3 and the 25 entries filled). The caller owns
    // the header; the component is owned by whoever destroys the header (DestroyObject).
    std::unique_ptr<TObjectHeader> GetNativeComponentObjectHeader();

    // Method table.
    void mt_Add(std::u16string MethodName1, std::u16string MethodName2, int32_t ParamsCount, TObjectMethod Mt);
    int32_t mt_Find(std::u16string_view aMethodName);
    TMethod mt_Get(int32_t Index) const;
    Value mt_Call(int32_t Index, VarArrayData& Params);
    int32_t mt_Count() const noexcept { return static_cast<int32_t>(_mt.size()); }
    void mt_Clear() noexcept { _mt.clear(); }

    // Property table.
    void pt_Add(std::u16string PropertyName1, std::u16string PropertyName2, bool isReadonly, Value v);
    int32_t pt_Find(std::u16string_view PropertyName) const;
    TProperty pt_Get(int32_t Index) const;
    int32_t pt_Count() const noexcept { return static_cast<int32_t>(_pl.size()); }
    void pt_Clear() noexcept { _pl.clear(); }
    Value Getpt_Value(std::u16string_view PropertyName) const;
    void Setpt_Value(std::u16string_view PropertyName, Value v);  // respects isReadonly
    Value Getpt_ValueDirect(std::u16string_view PropertyName) const;
    void Setpt_ValueDirect(std::u16string_view PropertyName, Value v);  // ignores isReadonly

    // The name of a method as the host sees it: alias 0 the first, 1 the second, others empty.
    std::u16string MethodNameText(uint32_t Number, uint32_t Alias);

    IMemoryManager MemoryManager = nullptr;
    IAddInDefBase Connection = nullptr;

protected:
    // Set false when the component's life ends. The host may destroy the component from inside a
    // call that reaches it (an event raised by a method): whoever called out keeps a copy and
    // touches nothing of the component once it reads false.
    const std::shared_ptr<bool>& AliveToken() const noexcept { return alive_; }

private:
    void ReportCallFailure(uint32_t lMethodNum, const std::u16string& message, bool asFunction) noexcept;

    TMethodsList _mt;
    TPropertiesList _pl;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The message of the exception being handled (inside a catch block).
std::u16string CurrentFailureMessage();

}  // namespace veltrane
