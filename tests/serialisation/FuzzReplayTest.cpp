// Every committed input of the decoder fuzz target passes its check on every test run.
#include "fuzz/FuzzReplay.h"
#include "fuzz/fuzz_decode.h"

namespace veltrane {
namespace {

TEST(FuzzReplay, CommittedInputsPassTheDecodeCheck) {
    fuzz::ReplayCommittedInputs("fuzz_decode", fuzz::CheckDecode);
}

}  // namespace
}  // namespace veltrane
