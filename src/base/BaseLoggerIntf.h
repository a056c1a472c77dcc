#pragma once
// The leveled logger's interfaces. The library ships no writer and writes no log itself.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "base/BaseInterfaces.h"
#include "base/Format.h"

namespace veltrane {

enum TLoggerLevel : uint8_t { llTrace = 0, llDebug = 1, llVerbose = 2, llInfo = 3, llWarning = 4, llError = 5 };

class ILogWriter : public virtual IInterface {
public:
    static constexpr TGUID IID{0x8A684570, 0x595E, 0x4F5D, {0xB4, 0xCE, 0xA9, 0x57, 0x8C, 0x88, 0x15, 0x05}};
    // The writer's own life cycle; the logger never calls these three.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Flush() = 0;
    virtual void Write(const std::u16string& AMsg, TLoggerLevel ALevel) = 0;
};

class ILogWriters : public virtual IInterface {
public:
    static constexpr TGUID IID{0x6EB08310, 0xF1B9, 0x4084, {0x8C, 0xA1, 0x6D, 0x9D, 0xB3, 0x8E, 0xF9, 0xEB}};
    // Appends the writer and answers its 0-based position.
    virtual int32_t Add(const InterfacePtr<ILogWriter>& ALogWriter) = 0;
    // Every writer, first added first; a writer that raises stops the walk.
    virtual void Log(const std::u16string& AMsg, TLoggerLevel ALevel) = 0;
};

class ILogger : public virtual IInterface {
public:
    static constexpr TGUID IID{0x0118B5A2, 0x2E13, 0x4526, {0xAB, 0xC7, 0x63, 0x98, 0xBC, 0x78, 0x01, 0xB2}};
    virtual void Log(const std::u16string& AMsg, TLoggerLevel ALevel) = 0;
    // Formats first (so a bad format raises EConvertError even for a dropped message), then logs.
    virtual void LogFmt(std::u16string_view AFmt, std::span<const FormatArg> AParams, TLoggerLevel ALevel) = 0;
    void LogFmt(std::u16string_view AFmt, std::initializer_list<FormatArg> AParams, TLoggerLevel ALevel) {
        LogFmt(AFmt, std::span<const FormatArg>(AParams.begin(), AParams.size()), ALevel);
    }
    virtual TLoggerLevel GetLevel() const = 0;
    virtual void SetLevel(TLoggerLevel Value) = 0;
    virtual void AddWriter(const InterfacePtr<ILogWriter>& ALogWriter) = 0;
};

class IBaseLogger : public ILogger {
public:
    static constexpr TGUID IID{0xA7E34EDA, 0x9A9B, 0x436D, {0x84, 0x9A, 0x7B, 0x41, 0xCA, 0x11, 0x20, 0x31}};
};

}  // namespace veltrane
