#pragma once
// Drives a component as a host does: through the three exports and the three interface
// pointers of its object header, every entry called with the interface pointer's address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/HostObjects.h"
#include "hostkit/HostTypes.h"

namespace veltrane::hostkit {

struct HostExports {
    const char16_t* (*GetClassNames)();
    int32_t (*GetClassObject)(const char16_t* name, void** object);
    int32_t (*DestroyObject)(void** object);
};

// Interfaces of the header and entry positions within their tables.
enum class Iface { Init = 0, LanguageExtender = 1, Locale = 2 };

class HostComponent {
public:
    // Creates an object of the class; throws std::runtime_error when GetClassObject answers 0.
    HostComponent(const HostExports& exports, std::u16string_view className);
    ~HostComponent();  // DestroyObject
    HostComponent(const HostComponent&) = delete;
    HostComponent& operator=(const HostComponent&) = delete;

    void* Header() const noexcept { return header_; }
    void* Interface(Iface i) const noexcept { return static_cast<char*>(header_) + 8 * static_cast<int>(i); }

    // Calls entry pos of an interface's table with the interface pointer's address first.
    template <class R, class... A>
    R Call(Iface i, int pos, A... args) const {
        void* iface = Interface(i);
        void* const* table = *static_cast<void* const* const*>(iface);
        auto entry = reinterpret_cast<R (*)(void*, A...)>(table[pos]);
        return entry(iface, args...);
    }

    // First table. The Raw forms take any host object whose first word points to its table
    // (MemoryManagerTable, ConnectionTable), or anything else a test wants to hand over.
    bool Init(TestConnection* connection);
    bool InitRaw(void* connection);
    bool SetMemManager(TestMemoryManager* memory);
    bool SetMemManagerRaw(void* memory);
    int32_t GetInfo();
    void Done();
    // Second table. Texts the component returns are copied and released through the FreeMem
    // entry of the memory manager given to SetMemManager; nullopt stands for a null text.
    std::optional<std::u16string> RegisterExtensionAs();
    uint32_t GetNProps();
    uint32_t FindProp(std::u16string_view name);
    uint32_t FindPropRaw(const char16_t* name);
    std::optional<std::u16string> GetPropName(uint32_t num, uint32_t alias);
    bool GetPropValue(uint32_t num, HostVariant* value);
    bool SetPropValue(uint32_t num, HostVariant* value);
    bool IsPropReadable(uint32_t num);
    bool IsPropWritable(uint32_t num);
    uint32_t GetNMethods();
    uint32_t FindMethod(std::u16string_view name);
    std::optional<std::u16string> GetMethodName(uint32_t num, uint32_t alias);
    uint32_t GetNParams(uint32_t num);
    bool GetParamDefValue(uint32_t num, uint32_t param, HostVariant* value);
    bool HasRetVal(uint32_t num);
    bool CallAsProc(uint32_t num, HostVariant* params, uint32_t count);
    bool CallAsFunc(uint32_t num, HostVariant* ret, HostVariant* params, uint32_t count);
    // Third table.
    void SetLocale(std::u16string_view locale);

private:
    std::optional<std::u16string> TakeText(char16_t* text);

    HostExports exports_;
    void* header_ = nullptr;
    void* memory_ = nullptr;  // a memory manager object, or null
};

// Gives a block back through the FreeMem entry of a memory manager object, as a host does with
// what a component allocated for it.
void FreeHostBlock(void* memoryManager, void* block);

// The list of class names, as GetClassNames answers it.
std::u16string ClassNames(const HostExports& exports);

}  // namespace veltrane::hostkit
