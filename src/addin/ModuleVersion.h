#pragma once
// The file version of the module that contains this code, as "a.b.c.d".
#include <string>

namespace veltrane {

// "0.0.0.0" when the module has no version resource (and always off Windows).
std::u16string ModuleFileVersionText();

}  // namespace veltrane
