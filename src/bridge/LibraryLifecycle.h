#pragma once
// What the library does when it is loaded and unloaded, in one deterministic order (never left
// to the order of static initialisation across files). No threads, windows or calls that could
// take the loader lock: this runs inside the platform's library entry.

namespace veltrane {

// Format settings, base services, the transport's unit state, then the component class.
void LibraryInitialize() noexcept;
// The reverse: class registry emptied, transport state released, base services released.
void LibraryFinalize() noexcept;

}  // namespace veltrane
