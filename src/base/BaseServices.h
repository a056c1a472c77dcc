#pragma once
// Load and unload work of the base services, called in a fixed order from the library's entry
// (after the format settings; before the transport and the bridge), never from static initialisers.
namespace veltrane {

// Registers TBaseLogWriters for ILogWriters, TBaseLogger for IBaseLogger and TBaseFoldersWin for
// IBaseFolders with the default registry, in this order. Creates no thread or window and calls no
// other DLL. Answers false when a registration failed; nothing escapes.
bool BaseServicesInit() noexcept;
// Frees the logger singleton, then the registry (and every component it created). Nothing escapes.
void BaseServicesDone() noexcept;

}  // namespace veltrane
