#pragma once
// Replays every committed input of a fuzz target (its seeds and regressions) through the target's
// check, so a fault the fuzzer found once stays found on every test run. For the unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veltrane::fuzz {

// check(data, size) answers "" when the input passes, else what went wrong.
template <class Check>
void ReplayCommittedInputs(const char* target, Check check) {
    namespace fs = std::filesystem;
    for (const char* kind : {"corpus", "regressions"}) {
        std::vector<fs::path> files;
        const fs::path dir = fs::path(VELTRANE_FUZZ_DIR) / kind / target;
        if (fs::is_directory(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty()) << "no " << kind << " inputs for " << target << " under " << VELTRANE_FUZZ_DIR;
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(check(data.data(), data.size()), "") << f.filename().string();
        }
    }
}

}  // namespace veltrane::fuzz
