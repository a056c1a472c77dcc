/*
 * Wraps one component object made by GetClassObject and forwards each method to a fixed entry of
 * one of the header's three tables through Call, naming the interface and the entry's position.
 * Texts the component returns pass through TakeText, which copies them and then gives the block
 * back through the memory manager last handed to SetMemManager. That manager must be set before
 * any method that returns text, or those blocks are copied but never given back. The destructor
 * hands the header to DestroyObject.
 */
#include "hostkit/HostComponent.h"

#include <stdexcept>

namespace veltrane::hostkit {

// Reads the manager's first word as its table and calls FreeMem with the manager object and the
// address of the local copy of block, so the entry's write to that pointer reaches only this copy.
void FreeHostBlock(void* memoryManager, void* block) {
    (*static_cast<const MemoryManagerTable* const*>(memoryManager))->FreeMem(memoryManager, &block);
}

HostComponent::HostComponent(const HostExports& exports, std::u16string_view className) : exports_(exports) {
    // Copied into a std::u16string so the component gets a zero-terminated text, which a
    // string_view need not be; FindProp, FindMethod and SetLocale do the same.
    const std::u16string name(className);
    // Only an answer of exactly 1 with a non-null header counts as success; any other answer
    // throws before the object is used.
    if (exports_.GetClassObject(name.c_str(), &header_) != 1 || header_ == nullptr) {
        throw std::runtime_error("GetClassObject refused " + ToUtf8(name));
    }
}

HostComponent::~HostComponent() { exports_.DestroyObject(&header_); }

bool HostComponent::Init(TestConnection* connection) { return InitRaw(connection ? connection->Object() : nullptr); }
bool HostComponent::InitRaw(void* connection) { return Call<bool>(Iface::Init, 1, connection); }

bool HostComponent::SetMemManager(TestMemoryManager* memory) { return SetMemManagerRaw(memory ? memory->Object() : nullptr); }

bool HostComponent::SetMemManagerRaw(void* memory) {
    // Stored before the call and whatever the component answers, so TakeText frees through this
    // manager even if SetMemManager answered false.
    memory_ = memory;
    return Call<bool>(Iface::Init, 2, memory);
}

int32_t HostComponent::GetInfo() { return Call<int32_t>(Iface::Init, 3); }
void HostComponent::Done() { Call<void>(Iface::Init, 4); }

std::optional<std::u16string> HostComponent::TakeText(char16_t* text) {
    if (text == nullptr) return std::nullopt;
    // The copy is made first because the block is gone once freed; with no manager set, the block
    // is copied and left where it is.
    std::u16string copy(text);
    if (memory_ != nullptr) FreeHostBlock(memory_, text);
    return copy;
}

std::optional<std::u16string> HostComponent::RegisterExtensionAs() {
    char16_t* name = reinterpret_cast<char16_t*>(0x1);  // the component must overwrite it
    if (!Call<bool>(Iface::LanguageExtender, 1, &name)) return std::nullopt;
    return TakeText(name);
}

uint32_t HostComponent::GetNProps() { return Call<uint32_t>(Iface::LanguageExtender, 2); }

uint32_t HostComponent::FindProp(std::u16string_view name) {
    const std::u16string text(name);
    return FindPropRaw(text.c_str());
}

// Passes the pointer unchanged, so a test can hand over null or a text it built itself.
uint32_t HostComponent::FindPropRaw(const char16_t* name) {
    return Call<uint32_t>(Iface::LanguageExtender, 3, name);
}

std::optional<std::u16string> HostComponent::GetPropName(uint32_t num, uint32_t alias) {
    return TakeText(Call<char16_t*>(Iface::LanguageExtender, 4, num, alias));
}

bool HostComponent::GetPropValue(uint32_t num, HostVariant* value) {
    return Call<bool>(Iface::LanguageExtender, 5, num, value);
}
bool HostComponent::SetPropValue(uint32_t num, HostVariant* value) {
    return Call<bool>(Iface::LanguageExtender, 6, num, value);
}
bool HostComponent::IsPropReadable(uint32_t num) { return Call<bool>(Iface::LanguageExtender, 7, num); }
bool HostComponent::IsPropWritable(uint32_t num) { return Call<bool>(Iface::LanguageExtender, 8, num); }
uint32_t HostComponent::GetNMethods() { return Call<uint32_t>(Iface::LanguageExtender, 9); }

uint32_t HostComponent::FindMethod(std::u16string_view name) {
    const std::u16string text(name);
    return Call<uint32_t>(Iface::LanguageExtender, 10, text.c_str());
}

std::optional<std::u16string> HostComponent::GetMethodName(uint32_t num, uint32_t alias) {
    return TakeText(Call<char16_t*>(Iface::LanguageExtender, 11, num, alias));
}

uint32_t HostComponent::GetNParams(uint32_t num) { return Call<uint32_t>(Iface::LanguageExtender, 12, num); }

bool HostComponent::GetParamDefValue(uint32_t num, uint32_t param, HostVariant* value) {
    return Call<bool>(Iface::LanguageExtender, 13, num, param, value);
}

bool HostComponent::HasRetVal(uint32_t num) { return Call<bool>(Iface::LanguageExtender, 14, num); }

bool HostComponent::CallAsProc(uint32_t num, HostVariant* params, uint32_t count) {
    return Call<bool>(Iface::LanguageExtender, 15, num, params, count);
}

bool HostComponent::CallAsFunc(uint32_t num, HostVariant* ret, HostVariant* params, uint32_t count) {
    return Call<bool>(Iface::LanguageExtender, 16, num, ret, params, count);
}

void HostComponent::SetLocale(std::u16string_view locale) {
    const std::u16string text(locale);
    Call<void>(Iface::Locale, 1, text.c_str());
}

std::u16string ClassNames(const HostExports& exports) {
    // A null list answers as an empty string.
    const char16_t* names = exports.GetClassNames();
    return names == nullptr ? std::u16string() : std::u16string(names);
}

}  // namespace veltrane::hostkit
