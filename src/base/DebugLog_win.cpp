// The debug-output writer: each line goes to OutputDebugStringW, which costs next to nothing
// when no debugger or viewer listens.
#include <windows.h>

#include "base/BaseLogger.h"
#include "base/DebugLog.h"

namespace veltrane {

void RegisterDebugOutputWriter() noexcept {
    try {
        auto* logger = dynamic_cast<TBaseLogger*>(TBaseLogger::Singleton());
        if (!logger) return;
        logger->AddWriter(InterfacePtr<ILogWriter>(new TRateLimitedLogWriter(SteadyMilliseconds, [](const std::u16string& line) {
            const std::u16string text = u"Veltrane_Native: " + line + u"\n";
            ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.c_str()));
        })));
    } catch (...) {
        // Without the writer the library still works; it only stays silent.
    }
}

}  // namespace veltrane
