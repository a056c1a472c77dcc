/*
 * Wraps each host connection entry for components. Texts are copied into host memory with
 * HostTextCopy and values travel in an OwnedHostRecord; both release their blocks when the wrapper
 * returns or throws. Every wrapper checks Connection first and answers without calling the host
 * when it is null. All wrappers except ExternalEvent and GetEventBufferDepth drop the host's
 * answer.
 */
#include "addin/NativeComponent.h"

#include "addin/HostText.h"
#include "addin/HostValue.h"

namespace veltrane {
namespace {

// Every event asks the host for this event buffer depth first.
constexpr int32_t kEventBufferDepth = 100;

}  // namespace

TNativeComponent::TNativeComponent() = default;

// p starts null, so PutHostText allocates length + 1 code units and zero-terminates them. With no
// memory manager set this block comes from the library's heap, so it must be disposed while
// MemoryManager is still the same.
char16_t* TNativeComponent::ToWChar_T(std::u16string_view Value) {
    char16_t* p = nullptr;
    PutHostText(MemoryManager, Value, p);
    return p;
}

// Value is a copy of the caller's pointer: the block is released, but the caller's own variable
// still holds the old address.
void TNativeComponent::DisposeWChar_T(char16_t* Value) noexcept { FreeHostBuffer(MemoryManager, Value); }

bool TNativeComponent::AddError(uint16_t wcode, std::u16string_view source, std::u16string_view descr,
                                uint32_t scode) {
    if (Connection == nullptr) return true;
    // The copies are made before the host call and freed in reverse order when the wrapper
    // returns.
    HostTextCopy sourceCopy(MemoryManager, source);
    HostTextCopy descrCopy(MemoryManager, descr);
    // The host's answer is dropped, and scode is passed on bit for bit as a signed 32-bit value.
    Connection->Data->AddError(Connection, wcode, sourceCopy.get(), descrCopy.get(), static_cast<int32_t>(scode));
    return true;
}

bool TNativeComponent::Read(std::u16string_view wszPropName, Value& pVal, uint32_t& pErrCode,
                            std::u16string& errDescriptor) {
    if (Connection == nullptr) return true;
    HostTextCopy name(MemoryManager, wszPropName);
    OwnedHostRecord record(MemoryManager);
    // pErrCode goes in as the starting value and comes back holding what the host wrote.
    int32_t errCode = static_cast<int32_t>(pErrCode);
    char16_t* description = nullptr;  // the host's; not ours to release
    Connection->Data->Read(Connection, name.get(), &record.get(), &errCode, &description);
    pErrCode = static_cast<uint32_t>(errCode);
    errDescriptor = TextFromHost(description);
    // HostToValue throws for an unsupported type; the name and record are still released by their
    // owners. A record the host left empty gives an empty Value.
    pVal = HostToValue(record.get());
    return true;
}

bool TNativeComponent::Write(std::u16string_view wszPropName, const Value& pVar) {
    if (Connection == nullptr) return true;
    HostTextCopy name(MemoryManager, wszPropName);
    OwnedHostRecord record(MemoryManager);
    ValueToHost(MemoryManager, pVar, record.get());
    Connection->Data->Write(Connection, name.get(), &record.get());
    return true;
}

bool TNativeComponent::RegisterProfileAs(std::u16string_view wszProfileName) {
    if (Connection == nullptr) return true;
    HostTextCopy name(MemoryManager, wszProfileName);
    Connection->Data->RegisterProfileAs(Connection, name.get());
    return true;
}

bool TNativeComponent::SetEventBufferDepth(uint32_t lDepth) {
    if (Connection != nullptr) Connection->Data->SetEventBufferDepth(Connection, static_cast<int32_t>(lDepth));
    return true;
}

uint32_t TNativeComponent::GetEventBufferDepth() {
    if (Connection == nullptr) return 0;
    // The host's signed depth is reinterpreted as unsigned.
    return static_cast<uint32_t>(Connection->Data->GetEventBufferDepth(Connection));
}

bool TNativeComponent::ExternalEvent(std::u16string_view wszSource, std::u16string_view wszMessage,
                                     std::u16string_view wszData) {
    if (Connection == nullptr) return true;
    HostTextCopy source(MemoryManager, wszSource);
    HostTextCopy message(MemoryManager, wszMessage);
    HostTextCopy data(MemoryManager, wszData);
    Connection->Data->SetEventBufferDepth(Connection, kEventBufferDepth);
    return Connection->Data->ExternalEvent(Connection, source.get(), message.get(), data.get());
}

void TNativeComponent::CleanEventBuffer() {
    // The host's CleanEventBuffer entry is never called by components of this library.
}

bool TNativeComponent::SetStatusLine(std::u16string_view wszStatusLine) {
    if (Connection == nullptr) return true;
    HostTextCopy text(MemoryManager, wszStatusLine);
    Connection->Data->SetStatusLine(Connection, text.get());
    return true;
}

void TNativeComponent::ResetStatusLine() {
    if (Connection != nullptr) Connection->Data->ResetStatusLine(Connection);
}

}  // namespace veltrane
