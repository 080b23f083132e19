#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <string>
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/inifile/IniFile.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"

// A test hub whose storage interfaces go to usbstorage, and a private run
// folder so that the units' names belong to this test alone.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        useRows("[CLASS]\n08:50:06=usbstorage\n");
    }
    void TearDown() override {
        for (u8 p = 0; p < hub->portCount(); ++p) hub->detach(p);
        // The units' workers end after the unplug; none may outlive the test.
        Thd::waitAll();
        USBServiceRegistry::replaceInstance(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
    }
    static void useRows(const char* rows) {
        USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::parse(rows)));
    }
    // Plugs the model into port 0 and enumerates it; the init result.
    int plug(const Ref<usbtest::StorageModel>& model) {
        hub->plug(0, model);
        int r = -1;
        device = hub->attach(0, &r);
        return r;
    }
    static Ref<BlockDev> open(const char* name) { return BlockDev::create(String::create(name)); }

    testsupport::TempDir dir;
    Ref<usbtest::TestHub> hub = usbtest::TestHub::create();
    Ref<USBDeviceInt> device;
};
