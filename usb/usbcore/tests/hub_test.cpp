#include <cstring>
#include "UsbFixture.h"

using namespace usbtest;

namespace {

class ExternalHub : public UsbTest {
protected:
    // The device behind a two-port hub on port 3 of the hub under test, all enumerated.
    void plugBehindAnInnerHub(const Ref<StorageModel>& device) {
        Ref<HubModel> inner = HubModel::create(2);
        inner->plug(1, device);
        hubModel->plug(3, inner);
        hub->plug(0, hubModel);
        hub->attach(0);
        ASSERT_TRUE(logHas("create 0 ffffffff (none);"));
        ASSERT_TRUE(waitFor([&] { return hub->numbersInUse() == 3; }));
    }
    // The log of the test service, gathered until it holds text.
    bool logHas(const std::string& text, u32 ms = testsupport::HANG_MS) {
        return waitFor(
            [&] {
                log += serviceLog();
                return log.find(text) != std::string::npos;
            },
            ms);
    }
    // The device number whose key is the hub port behind hub number 1.
    u8 numberOfPort(u32 port) {
        for (u8 n = 1; n < 128; ++n)
            if (hub->keyOf(n) == (1u << 16 | port)) return n;
        return 0;
    }
    // TEST UNIT READY over the bulk pipes: true when the status says passed.
    bool unitReady(const Ref<USBDeviceInt>& d) {
        Ref<USBMemInt> cbw = hub->allocMemory(31), csw = hub->allocMemory(13);
        memcpy(cbw->data(), "USBC", 4);
        cbw->data()[4] = 0x5A;
        cbw->data()[14] = 6;
        if (d->channel(2)->transferOut(cbw->address(), 31) != 31) return false;
        return d->channel(1)->transferIn(csw->address(), 13) == 13 && memcmp(csw->data(), "USBS", 4) == 0 &&
               csw->data()[4] == 0x5A && csw->data()[12] == 0;
    }
    Ref<HubModel> hubModel = HubModel::create(4);
    std::string log;
};

TEST_F(ExternalHub, DevicesBehindTheHubEnumerateWithTheirKeys) {
    Ref<MouseModel> mouse = MouseModel::create();
    Ref<StorageModel> stick = StorageModel::create();
    hubModel->plug(0, mouse);
    hubModel->plug(2, stick);
    hub->plug(0, hubModel);
    int r;
    Ref<USBDeviceInt> h = hub->attach(0, &r);
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(logHas("create 0 ffffffff (none);"));
    ASSERT_TRUE(logHas("create 0 22000034 mouse;"));
    u8 stickNumber = numberOfPort(2);
    ASSERT_NE(stickNumber, 0);
    EXPECT_NE(numberOfPort(0), 0);
    EXPECT_EQ(stick->address(), stickNumber);
    Ref<USBDeviceInt> d = hub->hubDevice(stickNumber);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->hubPort(), 2);
    EXPECT_EQ(d->hubAddress(), h->number());
    EXPECT_EQ(d->speed(), USB_HIGH_SPEED);
    EXPECT_EQ(hub->hubDevice(numberOfPort(0))->speed(), USB_LOW_SPEED);
    EXPECT_EQ(d->getHub()->hubDepth(), 1u);
    EXPECT_EQ(d->getHub()->portCount(), 4u);
    EXPECT_TRUE(d->getHub()->typeName()->equals("EHCI"));
    EXPECT_TRUE(unitReady(d));
    EXPECT_EQ(stick->toggleErrors(), 0u);
}

TEST_F(ExternalHub, PlugUnplugAndRecoveryBehindTheHub) {
    hub->plug(0, hubModel);
    int r;
    hub->attach(0, &r);
    ASSERT_EQ(r, 0);
    Ref<StorageModel> stick = StorageModel::create();
    hubModel->plug(3, stick);
    ASSERT_TRUE(logHas("create 0 "));
    u8 number = numberOfPort(3);
    ASSERT_NE(number, 0);
    Ref<USBDeviceInt> d = hub->hubDevice(number);
    ASSERT_TRUE(d);
    EXPECT_EQ(hubModel->resetCount(3), 1u);

    // A bulk time-out: the hub resets the port and enumerates the device again under its number.
    stick->timeOut(0x01, 1);
    Ref<USBMemInt> cbw = hub->allocMemory(31);
    EXPECT_EQ(d->channel(2)->transferOut(cbw->address(), 31), 0);
    ASSERT_TRUE(
        waitFor([&] { return hubModel->resetCount(3) == 2 && stick->state() == DeviceModel::State::Configured; }));
    ASSERT_TRUE(waitFor([&] { return hub->hubDevice(number) == d && d->number() == number; }));
    Thd::sleep(600);  // the driver's pause after re-enumeration
    EXPECT_TRUE(unitReady(d));
    log += serviceLog();
    EXPECT_EQ(log.find("stop"), std::string::npos);  // same descriptors: the service stayed

    hubModel->unplug(3);
    ASSERT_TRUE(logHas("stop 0;"));
    EXPECT_TRUE(waitFor([&] { return !hub->numberTaken(number) && !hub->hubDevice(number); }));
    EXPECT_EQ(d->channel(2)->transferOut(cbw->address(), 31), USB_GONE);
}

// A service that waits for its worker's first bulk transfers during the set-up
// (as the block services do) is signalled, not timed out: the device's own
// transfers do not wait for the monitor that the hub's thread holds meanwhile.
TEST_F(ExternalHub, AServiceSetUpThatWaitsForItsWorkerEndsBySignal) {
    USBServiceRegistry::replaceInstance(
        USBServiceRegistry::create(IniFile::parse("[PV]\n[CLASS]\n08:50:06=usbtestservice worker\n")));
    hub->plug(0, hubModel);
    hub->attach(0);
    hubModel->plug(1, StorageModel::create());
    // Far below the set-up's 10 s wait, far above what the set-up takes.
    ASSERT_TRUE(logHas("setup ", 7000)) << log;
    EXPECT_NE(log.find("worker ready;setup signalled;"), std::string::npos) << log;
}

TEST_F(ExternalHub, UnpluggingTheHubReleasesEverythingBehindIt) {
    hubModel->plug(1, StorageModel::create());
    hubModel->plug(2, StorageModel::create());
    hub->plug(0, hubModel);
    hub->attach(0);
    ASSERT_TRUE(waitFor([&] { return hub->numbersInUse() == 3; }));
    ASSERT_TRUE(logHas("create 0 ffffffff (none);create 0 ffffffff (none);"));
    hub->detach(0);
    log.clear();
    EXPECT_TRUE(logHas("stop 0;stop 0;"));
    EXPECT_EQ(hub->numbersInUse(), 0u);
}

TEST_F(ExternalHub, HubStatusChangeEndsTheDriver) {
    hubModel->plug(1, StorageModel::create());
    hub->plug(0, hubModel);
    hub->attach(0);
    ASSERT_TRUE(logHas("create 0 "));
    hubModel->overCurrent();
    EXPECT_TRUE(logHas("stop 0;"));
    EXPECT_TRUE(waitFor([&] { return hub->numbersInUse() == 1; }));  // the hub itself stays
}

TEST_F(ExternalHub, HubBehindAHub) {
    Ref<StorageModel> stick = StorageModel::create();
    ASSERT_NO_FATAL_FAILURE(plugBehindAnInnerHub(stick));
    Ref<USBDeviceInt> d = hub->hubDevice(stick->address());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getHub()->hubDepth(), 2u);
    EXPECT_EQ(d->hubPort(), 1);
    EXPECT_TRUE(unitReady(d));
    // Unplugging the inner hub from the outer one releases the stick behind it.
    hubModel->unplug(3);
    EXPECT_TRUE(logHas("stop 0;"));
    EXPECT_TRUE(waitFor([&] { return hub->numbersInUse() == 1; }));
}

// The inner hub's own requests fail once it is unplugged and ask the outer hub
// for its recovery; when that request comes before the outer hub serves the
// unplug (a busy machine), the port still reports the device gone: it is
// released with everything behind it, not re-enumerated.
TEST_F(ExternalHub, ARecoveryThatRacesTheUnplugOfAHubReleasesItsDevices) {
    Ref<StorageModel> stick = StorageModel::create();
    ASSERT_NO_FATAL_FAILURE(plugBehindAnInnerHub(stick));
    u8 innerNumber = numberOfPort(3);
    Ref<USBDeviceInt> innerHub = hub->hubDevice(innerNumber);
    ASSERT_TRUE(innerHub);
    Ref<USBHubInt> outer = innerHub->getHub();
    // The outer hub's port work waits for its control monitor while the
    // unplug and the recovery request both happen.
    outer->lockControl();
    hubModel->unplug(3);
    outer->recoverDevice(innerHub);
    outer->unlockControl();
    innerHub = nullptr;
    EXPECT_TRUE(logHas("stop 0;"));
    EXPECT_TRUE(waitFor([&] { return hub->numbersInUse() == 1 && !hub->hubDevice(innerNumber); }));
}

TEST_F(ExternalHub, HubsThatAreNotDriven) {
    int r;
    Ref<TestHub> h = TestHub::create();
    h->plug(0, HubModel::create(4, false));  // no status endpoint
    h->attach(0, &r);
    EXPECT_EQ(r, 100);
    h->detach(0);
    h = TestHub::create();
    h->depth = 7;  // plugged into the seventh level
    h->plug(0, HubModel::create(4));
    h->attach(0, &r);
    EXPECT_EQ(r, 100);
    h->detach(0);
    h = TestHub::create();
    Ref<HubModel> none = HubModel::create(0);
    h->plug(0, none);
    h->attach(0, &r);
    EXPECT_EQ(r, 100);
    h->detach(0);
}

}  // namespace
