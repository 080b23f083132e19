/*
 * Shared gtest fixture that installs a service registry built from testRows, gives each test its
 * own hub, and lets tests read what the test service did as text. The registry has to be in place
 * before a device is attached, since its rows choose the service; TearDown goes the other way and
 * detaches the ports before the registry is dropped.
 */
#pragma once
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "platform/loader/Binary.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"

// Rows that send storage and mice to the test service built beside the tests.
inline const char* testRows =
    "[PV]\n"
    "[CLASS]\n"
    "08:50:06=usbtestservice\n"
    "03:*:*=usbtestservice mouse\n";

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::parse(testRows)));
        // Reading the log empties it, so entries left by an earlier test do not show up here.
        serviceLog();
    }
    void TearDown() override {
        for (u8 p = 0; p < hub->portCount(); ++p) hub->detach(p);
        USBServiceRegistry::replaceInstance(nullptr);
    }
    // What the test service did since the last call.
    static std::string serviceLog() {
        auto fn = reinterpret_cast<const char* (*)()>(Binary::info(String::create("usbtestservice"), "testServiceLog"));
        return fn ? fn() : "(no test service)";
    }
    static bool waitFor(const std::function<bool()>& done, u32 ms = testsupport::HANG_MS) {
        return testsupport::waitUntil(done, ms);
    }
    Ref<usbtest::TestHub> hub = usbtest::TestHub::create();
};
