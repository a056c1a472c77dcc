/*
 * Tests the base logger and its writer list as the base services set them up. A recording writer
 * stores each message as text@level, so tests compare plain strings. The fixture loads the base
 * unit and services, reaches the logger through its singleton as ILogger, and unloads everything
 * afterwards. Cases cover level filtering, formatting, duplicate and failing writers, singleton
 * lifetime, concurrent use, and the registry entries that BaseServicesInit makes.
 */
#include "base/BaseLogger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/BaseServices.h"
#include "base/BaseUnit.h"
#include "base/WideString.h"

namespace veltrane {
namespace {

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Records what it is given; optionally raises instead.
class TRecordingWriter : public TInterfacedObject2, public ILogWriter {
public:
    explicit TRecordingWriter(bool raises = false) : raises_(raises) {}
    static const TClass& ClassInfo() noexcept {
        static const TClass c{u"TRecordingWriter", &TInterfacedObject2::ClassInfo(), {ILogWriter::IID}};
        return c;
    }
    const TClass& ClassType() const noexcept override { return ClassInfo(); }
    void Open() override {}
    void Close() override {}
    void Flush() override {}
    // With raises set, it throws before recording anything. The lock serialises appends from
    // concurrent Log calls, and int{ALevel} gives the level number, 5 for llError.
    void Write(const std::u16string& AMsg, TLoggerLevel ALevel) override {
        if (raises_) throw std::runtime_error("writer failed");
        std::lock_guard g(lock_);
        got.push_back(U8(AMsg) + "@" + std::to_string(int{ALevel}));
    }
    std::vector<std::string> got;

protected:
    void* GetInterfaceEntry(const TGUID& iid) noexcept override {
        if (iid == ILogWriter::IID) return static_cast<ILogWriter*>(this);
        return TInterfacedObject2::GetInterfaceEntry(iid);
    }

private:
    bool raises_;
    std::mutex lock_;
};

// Each test runs between a library load and unload of the base services.
class Logger : public testing::Test {
protected:
    // BaseUnitInit runs before BaseServicesInit, as at library load. The fixture holds writer so
    // its RefCount can be checked after the logger lets it go.
    void SetUp() override {
        BaseUnitInit();
        ASSERT_TRUE(BaseServicesInit());
        writer = InterfacePtr<TRecordingWriter>(new TRecordingWriter());
    }
    void TearDown() override { BaseServicesDone(); }

    // Singleton answers a TSingletonInterfaced pointer, which is cast to TObjectBase to make an
    // IInterface reference and then queried for ILogger.
    static InterfacePtr<ILogger> TheLogger() {
        TSingletonInterfaced* s = TBaseLogger::Singleton();
        return InterfacePtr<IInterface>(static_cast<TObjectBase*>(s)).Query<ILogger>();
    }
    // Each call wraps the same object in a new reference, so adding it twice adds one writer
    // twice.
    InterfacePtr<ILogWriter> Writer() const { return InterfacePtr<ILogWriter>(writer.get()); }

    InterfacePtr<TRecordingWriter> writer;
};

// Levels run from llTrace at 0 to llError at 5. A message passes when its level is at or above the
// threshold, so with llVerbose (2) the writer gets m@2 through m@5.
TEST_F(Logger, LevelsDecideWhatReachesTheWriters) {
    auto log = TheLogger();
    EXPECT_EQ(log->GetLevel(), llInfo);
    log->AddWriter(Writer());
    const struct {
        TLoggerLevel threshold;
        std::vector<std::string> expected;
    } cases[] = {
        {llInfo, {"m@3", "m@4", "m@5"}},
        {llError, {"m@5"}},
        {llTrace, {"m@0", "m@1", "m@2", "m@3", "m@4", "m@5"}},
        {llVerbose, {"m@2", "m@3", "m@4", "m@5"}},
    };
    for (const auto& c : cases) {
        log->SetLevel(c.threshold);
        writer->got.clear();
        for (TLoggerLevel l : {llTrace, llDebug, llVerbose, llInfo, llWarning, llError}) log->Log(u"m", l);
        EXPECT_EQ(writer->got, c.expected) << int{c.threshold};
    }
}

// The module's settings use a comma as the decimal separator, so 99.5 comes out as 99,5.
// Formatting happens before the level test, so a bad format throws EConvertError at llTrace even
// though the default threshold, llInfo, would drop the message.
TEST_F(Logger, LogFmtFormatsWithTheModuleSettingsBeforeTheLevelTest) {
    auto log = TheLogger();
    log->AddWriter(Writer());
    log->LogFmt(u"%s: %d items, %.1f%%", {u"склад", 42, 99.5}, llWarning);
    EXPECT_EQ(writer->got, (std::vector<std::string>{"склад: 42 items, 99,5%@4"}));
    // A bad format raises even for a message the level would drop.
    EXPECT_THROW(log->LogFmt(u"%d", {u"text"}, llTrace), EConvertError);
    EXPECT_THROW(log->LogFmt(u"%s and %s", {u"one"}, llTrace), EConvertError);
    EXPECT_EQ(writer->got.size(), 1u);
}

TEST_F(Logger, WithoutWritersLoggingHasNoEffect) {
    auto log = TheLogger();
    log->SetLevel(llTrace);
    EXPECT_NO_THROW(log->Log(u"nobody listens", llError));
    EXPECT_NO_THROW(log->LogFmt(u"%d", {1}, llTrace));
}

// The writer list keeps duplicates and calls each entry.
TEST_F(Logger, AWriterAddedTwiceGetsEachMessageTwice) {
    auto log = TheLogger();
    log->AddWriter(Writer());
    log->AddWriter(Writer());
    log->Log(u"twice", llError);
    EXPECT_EQ(writer->got, (std::vector<std::string>{"twice@5", "twice@5"}));
}

// Writers are called in the order they were added, and an exception ends the walk at once: the
// first writer got x and the third got nothing.
TEST_F(Logger, AWriterThatRaisesStopsTheWalk) {
    auto log = TheLogger();
    auto first = InterfacePtr<TRecordingWriter>(new TRecordingWriter());
    log->AddWriter(InterfacePtr<ILogWriter>(first.get()));
    log->AddWriter(InterfacePtr<ILogWriter>(new TRecordingWriter(true)));
    log->AddWriter(Writer());
    EXPECT_THROW(log->Log(u"x", llError), std::runtime_error);
    EXPECT_EQ(first->got, (std::vector<std::string>{"x@5"}));
    EXPECT_TRUE(writer->got.empty());
}

// Add answers the new writer's position. Each registry request builds a separate list, so its
// positions start again at 0.
TEST_F(Logger, WritersListAnswersPositionsInOrder) {
    auto list = TRegisteredInterfaces::Default().GetInterfaceImplementer(ILogWriters::IID).Query<ILogWriters>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Add(Writer()), 0);
    EXPECT_EQ(list->Add(Writer()), 1);
    auto other = TRegisteredInterfaces::Default().GetInterfaceImplementer(ILogWriters::IID).Query<ILogWriters>();
    EXPECT_NE(other.get(), list.get()) << "each request makes a new list";
    EXPECT_EQ(other->Add(Writer()), 0);
}

// FreeSingleton drops the logger along with its reference to writer, which leaves only the
// fixture's reference. The next Singleton call builds a new logger at llInfo with no writers.
TEST_F(Logger, SingletonIsOneLoggerUntilFreedThenAFreshOne) {
    TSingletonInterfaced* first = TBaseLogger::Singleton();
    EXPECT_EQ(TBaseLogger::Singleton(), first);
    {
        auto log = TheLogger();
        log->SetLevel(llError);
        log->AddWriter(Writer());
    }
    TBaseLogger::FreeSingleton();
    EXPECT_EQ(writer->RefCount(), 1) << "the freed logger released its writers";
    auto fresh = TheLogger();
    EXPECT_EQ(fresh->GetLevel(), llInfo);
    fresh->Log(u"after", llError);
    EXPECT_TRUE(writer->got.empty()) << "the fresh logger has no writers";
}

TEST_F(Logger, TheRegistryGivesTheSingletonForIBaseLogger) {
    auto viaRegistry = TRegisteredInterfaces::Default().GetInterfaceImplementer(IBaseLogger::IID).Query<IBaseLogger>();
    ASSERT_TRUE(viaRegistry);
    EXPECT_EQ(viaRegistry.get(), TheLogger().Query<IBaseLogger>().get());
}

// Freeing first makes all eight threads race to create the instance, and every thread must see the
// same pointer.
TEST_F(Logger, ConcurrentSingletonCallsGetTheSameLogger) {
    TBaseLogger::FreeSingleton();
    constexpr int kThreads = 8;
    std::vector<TSingletonInterfaced*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = TBaseLogger::Singleton(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

// The first writer is in the list before either thread starts, so it gets all 200 messages. Each
// added writer may join partway through and sees at most that many.
TEST_F(Logger, WritersCanBeAddedWhileOthersLog) {
    auto list = TRegisteredInterfaces::Default().GetInterfaceImplementer(ILogWriters::IID).Query<ILogWriters>();
    list->Add(Writer());
    constexpr int kAdds = 200;
    constexpr int kLogs = 200;
    std::vector<InterfacePtr<TRecordingWriter>> added;
    for (int i = 0; i < kAdds; ++i) added.emplace_back(new TRecordingWriter());
    std::thread adder([&] {
        for (auto& w : added) list->Add(InterfacePtr<ILogWriter>(w.get()));
    });
    std::thread logger([&] {
        for (int i = 0; i < kLogs; ++i) list->Log(u"m", llInfo);
    });
    adder.join();
    logger.join();
    // The first writer was there before any message; each later one got a suffix of them.
    EXPECT_EQ(writer->got.size(), size_t{kLogs});
    for (auto& w : added) EXPECT_LE(w->got.size(), size_t{kLogs});
}

// With the registry freed there is no class for ILogWriters, so building the logger throws
// ENoInterfaceForClass.
TEST(LoggerWithoutWritersList, ConstructionRaisesNoInterfaceForClass) {
    TRegisteredInterfaces::FreeDefault();
    TBaseLogger::FreeSingleton();
    EXPECT_THROW(TBaseLogger::Singleton(), ENoInterfaceForClass);
    TRegisteredInterfaces::FreeDefault();
}

// Init registers the writer list, the logger and the folders class, in that order. The test
// releases its logger reference before Done, and Done frees the logger, and with it the writer's
// reference, and then the registry. A second Done is allowed.
TEST(BaseServices, InitRegistersInOrderAndDoneFreesEverything) {
    ASSERT_TRUE(BaseServicesInit());
    auto& reg = TRegisteredInterfaces::Default();
    ASSERT_EQ(reg.Count(), 3u);
    EXPECT_EQ(reg.Items(0).FGUID, ILogWriters::IID);
    EXPECT_EQ(reg.Items(0).FClass->Name, u"TBaseLogWriters");
    EXPECT_EQ(reg.Items(1).FGUID, IBaseLogger::IID);
    EXPECT_EQ(reg.Items(1).FClass->Name, u"TBaseLogger");
    EXPECT_EQ(U8(GUIDToString(reg.Items(2).FGUID)), "{FAD77708-C753-4B09-8B59-EB0D8F633F91}");
    EXPECT_EQ(reg.Items(2).FClass->Name, u"TBaseFoldersWin");
    auto logger = TRegisteredInterfaces::Default().GetInterfaceImplementer(IBaseLogger::IID).Query<ILogger>();
    auto writer = InterfacePtr<TRecordingWriter>(new TRecordingWriter());
    logger->AddWriter(InterfacePtr<ILogWriter>(writer.get()));
    logger.reset();
    BaseServicesDone();
    EXPECT_EQ(writer->RefCount(), 1) << "unload freed the logger and its writer list";
    EXPECT_EQ(TRegisteredInterfaces::Default().Count(), 0u) << "unload freed the registry";
    TRegisteredInterfaces::FreeDefault();
    BaseServicesDone();  // a second unload is harmless
}

}  // namespace
}  // namespace veltrane
