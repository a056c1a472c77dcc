// Every committed input of the reassembly fuzz target passes its check on every test run.
#include "fuzz/FuzzReplay.h"
#include "fuzz/fuzz_reassembly.h"

namespace veltrane {
namespace {

TEST(ReassemblyFuzzReplay, CommittedInputsPassTheReassemblyCheck) {
    fuzz::ReplayCommittedInputs("fuzz_reassembly", fuzz::CheckReassembly);
}

}  // namespace
}  // namespace veltrane
