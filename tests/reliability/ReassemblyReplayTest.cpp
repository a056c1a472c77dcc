// Replays every committed input of the reassembly fuzz target (seeds and regressions) through
// its check, so a fault the fuzzer found once stays found on every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_reassembly.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const char* kind) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VELTRANE_FUZZ_DIR) / kind / "fuzz_reassembly";
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ReassemblyFuzzReplay, CommittedInputsPassTheReassemblyCheck) {
    for (const char* kind : {"corpus", "regressions"}) {
        const auto files = Inputs(kind);
        ASSERT_FALSE(files.empty()) << "no " << kind << " inputs under " << VELTRANE_FUZZ_DIR;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(veltrane::fuzz::CheckReassembly(data.data(), data.size()), "") << f.filename().string();
        }
    }
}

}  // namespace
}  // namespace veltrane
