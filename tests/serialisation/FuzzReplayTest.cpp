// Replays every committed fuzz input (seeds and regressions) through the fuzz target's check,
// so a fault found once by the fuzzer stays found on every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_decode.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const char* kind) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VELTRANE_FUZZ_DIR) / kind / "fuzz_decode";
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzReplay, CommittedInputsPassTheDecodeCheck) {
    for (const char* kind : {"corpus", "regressions"}) {
        const auto files = Inputs(kind);
        ASSERT_FALSE(files.empty()) << "no " << kind << " inputs under " << VELTRANE_FUZZ_DIR;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(veltrane::fuzz::CheckDecode(data.data(), data.size()), "") << f.filename().string();
        }
    }
}

}  // namespace
}  // namespace veltrane
