// The main of every test program. Each test process gets a run folder of its
// own for channel and service names, inherited by the programs it starts:
// tests running side by side (ctest -j) must never open one another's
// services, nor those of another build's tests on the same machine.
#include <gtest/gtest.h>
#include <cstdlib>
#include "TestSupport.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir names;
    if (names.path().empty()) {
        std::fprintf(stderr, "no private run folder could be made for the tests\n");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", names.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
