/*
 * Drives one component of a DLL the way a host does. The constructor loads the library. OpenObject
 * then creates the object and runs SetMemManager, Init, GetInfo, RegisterExtensionAs and, if
 * asked, "Release", turning each failure into a SessionError that names its step. CloseObject and
 * Unload tear things down in reverse: the object before the library. Func and Proc call methods by
 * name on the open object, and Problems gathers what the recording host objects saw.
 */
#include "hostkit/HostSession.h"

namespace veltrane::hostkit {

HostSession::HostSession(SessionOptions options) : options_(std::move(options)) {
    try {
        library_ = std::make_unique<HostLibrary>(options_.dll);
    } catch (const std::system_error& e) {
        // This catch comes before the std::exception one so that a system error keeps its code;
        // any other load failure carries an empty code.
        throw SessionError(SessionError::Step::Load, e.what(), e.code());
    } catch (const std::exception& e) {
        throw SessionError(SessionError::Step::Load, e.what());
    }
    // If this throws, the destructor does not run, but the members are still destroyed in reverse
    // order: the component before the library.
    OpenObject();
}

HostSession::~HostSession() { Unload(); }

void HostSession::OpenObject() {
    using Step = SessionError::Step;
    // Any object already open is destroyed before the new one is created, so a second OpenObject
    // replaces the first.
    CloseObject();
    try {
        component_ = std::make_unique<HostComponent>(library_->Exports(), options_.className);
    } catch (const std::exception& e) {
        throw SessionError(Step::Create, e.what());
    }
    // A step that fails leaves the object open: the destructor closes it, as a host would.
    if (!component_->SetMemManagerRaw(MemoryObject())) throw SessionError(Step::SetMemManager, "setMemManager refused");
    void* connection = options_.connection ? options_.connection : connection_.Object();
    if (!component_->InitRaw(connection)) throw SessionError(Step::Init, "Init refused");
    component_->GetInfo();
    // A refusal leaves the name empty, and the set-up goes on.
    registered_ = component_->RegisterExtensionAs().value_or(u"");
    // Only nullopt (a failed call) counts as failure; an empty text is still success.
    if (options_.release && !Func(u"Release")) throw SessionError(Step::Release, "\"Release\" failed");
}

void HostSession::CloseObject() {
    component_.reset();
    registered_.clear();
}

void HostSession::Unload() {
    CloseObject();
    // The library is freed only after the object is gone, because the object's code lives in it.
    library_.reset();
}

std::optional<std::u16string> HostSession::Func(std::u16string_view method, uint16_t* code) {
    HostVariant answer = MakeEmpty();
    // This needs an open object: component_ is used without a check.
    if (!component_->CallAsFunc(component_->FindMethod(method), &answer, nullptr, 0)) return std::nullopt;
    if (code != nullptr) *code = answer.vt;
    std::u16string text;
    if (answer.vt == code::PWStr && answer.text != nullptr) {
        text = answer.text;
        // The text came from the memory manager the component was given, so it goes back there
        // once copied; answers of other types free nothing here.
        FreeHostBlock(MemoryObject(), answer.text);
    }
    return text;
}

bool HostSession::Proc(std::u16string_view method) {
    return component_->CallAsProc(component_->FindMethod(method), nullptr, 0);
}

std::vector<std::string> HostSession::Problems() const {
    // Either caller-supplied host object turns off every report.
    if (options_.memory || options_.connection) return {};
    std::vector<std::string> problems = connection_.Violations();
    for (std::string& v : memory_.Violations()) problems.push_back("memory: " + v);
    if (const size_t live = memory_.LiveCount(); live != 0)
        problems.push_back(std::to_string(live) + " host memory blocks left allocated");
    return problems;
}

}  // namespace veltrane::hostkit
