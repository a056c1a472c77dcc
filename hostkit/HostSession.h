#pragma once
// One component of a DLL, driven as the host drives it from load to unload:
//   LoadLibraryW → GetClassObject → SetMemManager → Init → GetInfo → RegisterExtensionAs
//   [→ "Release"] … DestroyObject → FreeLibrary.
// The one place that sets a component up: every DLL test, veltrane-host and the benchmark use it.
// By default the host objects are the recording ones (TestMemoryManager, TestConnection), and
// Problems() reports what they saw go wrong; a caller with host objects of its own passes them.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "hostkit/HostComponent.h"
#include "hostkit/HostLibrary.h"
#include "hostkit/HostObjects.h"

namespace veltrane::hostkit {

struct SessionOptions {
    std::wstring dll = L"Veltrane_Native.dll";  // next to the executable
    std::u16string className = u"VeltraneAxNative";
    // Host objects of the caller's (first word: the table); null: the session's recording ones.
    void* memory = nullptr;
    void* connection = nullptr;
    bool release = false;  // call "Release" once the object is set up
};

// A step of the set-up that failed; for Load, the system's error code when the DLL did not load.
class SessionError : public std::runtime_error {
public:
    enum class Step { Load, Create, SetMemManager, Init, Release };
    SessionError(Step step, const std::string& what, std::error_code code = {})
        : std::runtime_error(what), step_(step), code_(code) {}
    Step WhichStep() const noexcept { return step_; }
    std::error_code Code() const noexcept { return code_; }

private:
    Step step_;
    std::error_code code_;
};

class HostSession {
public:
    // Loads the DLL and opens an object; throws SessionError naming the step that failed.
    explicit HostSession(SessionOptions options = {});
    ~HostSession();  // CloseObject, then FreeLibrary
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Another object of the same class with the same host objects (after CloseObject).
    void OpenObject();
    // DestroyObject; the library stays loaded.
    void CloseObject();
    // CloseObject, then FreeLibrary.
    void Unload();

    bool HasObject() const noexcept { return component_ != nullptr; }
    HostComponent& Component() const { return *component_; }
    const HostLibrary& Library() const { return *library_; }
    TestMemoryManager& Memory() noexcept { return memory_; }
    TestConnection& Connection() noexcept { return connection_; }
    // What RegisterExtensionAs answered for the open object; empty when it refused (a host goes
    // on without the name).
    const std::u16string& RegisteredName() const noexcept { return registered_; }

    // A method by name (either alias, any case) called as a function: the answer's text (empty
    // when it is no text), or nullopt when the call failed. code, when given, gets the answer's
    // type code.
    std::optional<std::u16string> Func(std::u16string_view method, uint16_t* code = nullptr);
    // The same as a procedure.
    bool Proc(std::u16string_view method);

    // What the recording host objects saw go wrong: violations of either, and host memory still
    // allocated (meaningful once the object is closed). Empty with host objects of the caller's.
    std::vector<std::string> Problems() const;

private:
    void* MemoryObject() noexcept { return options_.memory ? options_.memory : memory_.Object(); }

    SessionOptions options_;
    // Declared so that they go in reverse: the object, then the library, then the host objects.
    TestMemoryManager memory_;
    TestConnection connection_{&memory_};
    std::unique_ptr<HostLibrary> library_;
    std::unique_ptr<HostComponent> component_;
    std::u16string registered_;
};

}  // namespace veltrane::hostkit
