#pragma once
// Whether a value would raise an event at the component, decided by the component's own code:
// the value goes through the client's encoder and the library's decoder, then the rule the
// bridge raises its events by.
#include <optional>
#include <string>

#include "veltrane_client.h"

namespace veltrane {

// Why the value raises no event, in words for the user; nothing when it raises one.
std::optional<std::string> WhyNoEvent(const vc_value& v);

}  // namespace veltrane
