#pragma once
// TNativeComponent: the component base with the host's connection services. Each wrapper copies
// its texts into host memory for the one call and releases them afterwards, also when the call
// fails. Without a connection the wrappers call nothing and answer true (depth 0).
#include <cstdint>
#include <string>
#include <string_view>

#include "addin/CustomNativeComponent.h"

namespace veltrane {

class TNativeComponent : public TCustomNativeComponent {
public:
    TNativeComponent();

    // A zero-terminated copy in host memory (the library's heap until a memory manager is set);
    // release it with DisposeWChar_T.
    char16_t* ToWChar_T(std::u16string_view Value);
    void DisposeWChar_T(char16_t* Value) noexcept;

    bool AddError(uint16_t wcode, std::u16string_view source, std::u16string_view descr, uint32_t scode);
    // The host fills a _tVariant record, which arrives here as a Value.
    bool Read(std::u16string_view wszPropName, Value& pVal, uint32_t& pErrCode, std::u16string& errDescriptor);
    // The Value goes to the host as a _tVariant record.
    bool Write(std::u16string_view wszPropName, const Value& pVar);
    bool RegisterProfileAs(std::u16string_view wszProfileName);
    bool SetEventBufferDepth(uint32_t lDepth);
    uint32_t GetEventBufferDepth();
    // Sets the host's event buffer depth to 100, then raises the event. Answers the host's answer
    // (false: the host refused the event, e.g. its queue is full); true without a connection.
    bool ExternalEvent(std::u16string_view wszSource, std::u16string_view wszMessage, std::u16string_view wszData);
    void CleanEventBuffer();
    bool SetStatusLine(std::u16string_view wszStatusLine);
    void ResetStatusLine();
};

}  // namespace veltrane
