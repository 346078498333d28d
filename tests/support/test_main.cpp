// The main of every test binary: GoogleTest's, plus a check that each test
// puts back the process-wide state it changed. ctest runs one case per
// process, but a binary run directly runs them all in one, where a leak
// would change what later tests see.
#include <gtest/gtest.h>

#include "support/process_state.h"

namespace {

class ProcessStateCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = ProcessState::Capture(); }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::string changed = before_.Differences(ProcessState::Capture());
        if (!changed.empty()) {
            ADD_FAILURE() << "the test did not put back the process state:\n" << changed;
            before_.Restore();
        }
    }

    ProcessState before_;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck);
    return RUN_ALL_TESTS();
}
