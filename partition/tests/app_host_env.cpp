// The application's tests of the model run under the application's host.
#include <gtest/gtest.h>
#include "duplora/core/AppModelHost.h"

namespace {
class AppHostEnvironment : public ::testing::Environment {
public:
    void SetUp() override { installAppModelHost(); }
};

const ::testing::Environment* const appHost = ::testing::AddGlobalTestEnvironment(new AppHostEnvironment());
}
