/*
 * Tests the base-services folder interface, taken from the default interface registry. The
 * temporary folder must match the platform's own, shell folders must end in exactly one delimiter,
 * and a folder the platform cannot give must be empty text. Off Windows, folder numbers map under
 * HOME, XDG_CONFIG_HOME and TMPDIR, and a missing folder is created only when forced. Each test
 * starts the base services before the lookup and shuts them down afterwards.
 */
#include "base/BaseFoldersWin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/BaseServices.h"
#include "base/WideString.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrane {
namespace {

namespace fs = std::filesystem;
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

#ifdef _WIN32
// Every folder the service answers must end in this delimiter.
constexpr char kDelim = '\\';
#else
constexpr char kDelim = '/';
#endif

// Shell folder numbers used below.
constexpr int32_t kAppData = 0x001A;
constexpr int32_t kPersonal = 0x0005;
constexpr int32_t kProfile = 0x0028;
constexpr int32_t kNoSuchFolder = 0x00FE;

class Folders : public testing::Test {
protected:
    // BaseServicesInit must succeed first, because it fills the default registry that this lookup
    // reads.
    void SetUp() override {
        ASSERT_TRUE(BaseServicesInit());
        folders = TRegisteredInterfaces::Default().GetInterfaceImplementer(IBaseFolders::IID).Query<IBaseFolders>();
        ASSERT_TRUE(folders);
    }
    void TearDown() override { BaseServicesDone(); }
    InterfacePtr<IBaseFolders> folders;
};

// The last unit must be the delimiter and the one before it must not be; "/tmp/" passes, "/tmp//"
// fails the second check, and "/" fails the length check.
void ExpectOneTrailingDelimiter(const std::string& p) {
    ASSERT_GE(p.size(), 2u) << p;
    EXPECT_EQ(p.back(), kDelim) << p;
    EXPECT_NE(p[p.size() - 2], kDelim) << p;
}

TEST_F(Folders, TemporaryFolderIsThePlatformsWithItsOwnDelimiter) {
    // Forcing makes no difference here, because the platform's temporary folder already exists.
    for (bool force : {false, true}) {
        const std::string t = U8(folders->GetFolder(CSIDL_VELTRANE_TEMP, force));
#ifdef _WIN32
        wchar_t buf[MAX_PATH + 1] = {};
        // GetTempPathW answers the number of units it wrote, and its path already ends in a
        // backslash, so exactly n units are compared.
        const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        EXPECT_EQ(t, U8(std::u16string(reinterpret_cast<const char16_t*>(buf), n)));
#else
        std::string expected = fs::temp_directory_path().string();
        // temp_directory_path may lack a trailing slash, so one is added to match the service's
        // form.
        if (expected.back() != '/') expected += '/';
        EXPECT_EQ(t, expected);
#endif
        ExpectOneTrailingDelimiter(t);
        EXPECT_TRUE(fs::is_directory(t)) << t;
    }
}

TEST_F(Folders, ShellFolderHasExactlyOneTrailingDelimiter) {
    const std::string p = U8(folders->GetFolder(kAppData, true));
    ExpectOneTrailingDelimiter(p);
    EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST_F(Folders, AFolderThePlatformCannotGiveIsTheEmptyText) {
    EXPECT_EQ(U8(folders->GetFolder(kNoSuchFolder, false)), "");
    EXPECT_EQ(U8(folders->GetFolder(kNoSuchFolder, true)), "");
}

#ifndef _WIN32
// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The previous value is kept, if there was one, so the destructor can restore it or unset
        // a variable that was absent.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(Folders, LinuxMapsFolderNumbersUnderHomeAndCreatesOnlyWhenForced) {
    // The process id in the name keeps this run apart from a Documents folder left by another run.
    const fs::path home = fs::temp_directory_path() / ("veltrane-folders-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    {
        // HOME given with a trailing delimiter must still end in exactly one.
        ScopedEnv env("HOME", home.string() + "/");
        EXPECT_EQ(U8(folders->GetFolder(kProfile, false)), home.string() + "/");
        // Unforced requests answer empty while the folder is missing. The forced request creates
        // it, and after that the unforced request finds it.
        EXPECT_EQ(U8(folders->GetFolder(kPersonal, false)), "") << "Documents does not exist yet";
        EXPECT_EQ(U8(folders->GetFolder(kPersonal, true)), home.string() + "/Documents/");
        EXPECT_TRUE(fs::is_directory(home / "Documents"));
        EXPECT_EQ(U8(folders->GetFolder(kPersonal, false)), home.string() + "/Documents/");
    }
    {
        // Given without a trailing slash; the answer still gets one.
        ScopedEnv env("XDG_CONFIG_HOME", (home / "cfg").string());
        EXPECT_EQ(U8(folders->GetFolder(kAppData, true)), (home / "cfg").string() + "/");
    }
    {
        ScopedEnv env("TMPDIR", home.string());
        EXPECT_EQ(U8(folders->GetFolder(CSIDL_VELTRANE_TEMP, false)), home.string() + "/");
    }
    fs::remove_all(home);
}
#endif

}  // namespace
}  // namespace veltrane
