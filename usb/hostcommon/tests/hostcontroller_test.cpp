// The host skeleton on a controller kind of the tests: its ports are the test
// double's, its transfers go through the skeleton's waiting rules to the
// device models.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "usb/hostcommon/HostController.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "platform/inifile/IniFile.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "tests/support/TestSupport.h"

namespace {

// A host controller without hardware: plug and unplug record a model and set changed, and the next
// pollPorts finds that through the overrides below. Transfers, endpoint slots and memory are
// handed to wire, so the skeleton's own port, number and recovery handling runs against device
// models.
class FakeHost final : public HostController {
public:
    static constexpr u8 PORTS = 4;
    static Ref<FakeHost> create() { return Ref<FakeHost>(new FakeHost()); }

    void plug(u8 port, const Ref<usbtest::DeviceModel>& model) {
        models[port] = model;
        wire->plug(port, model);
        changed[port] = true;
    }
    void unplug(u8 port) {
        // The port must hold a model, since it is called before the entry is cleared; wire is not
        // told.
        models[port]->unplug();
        models[port] = nullptr;
        changed[port] = true;
    }

    int transferOutPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 a1, u32 l1, u32 a2, u32 l2) override {
        return through([&] { return wire->transferOutPair(d, c, a1, l1, a2, l2); });
    }
    int transferOut(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 a, u32 l) override {
        return through([&] { return wire->transferOut(d, c, a, l); });
    }
    int transferInPair(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 a1, u32 l1, u32 a2, u32 l2) override {
        return through([&] { return wire->transferInPair(d, c, a1, l1, a2, l2); });
    }
    int transferIn(Ref<USBDeviceInt> d, Ref<USBChannelInt> c, u32 a, u32 l) override {
        return through([&] { return wire->transferIn(d, c, a, l); });
    }
    void configureDefaultPipe(u32, u8, u8) override {}
    void preparePort(u8) override {}
    int allocEndpointSlot(Ref<USBChannelInt> c) override { return wire->allocEndpointSlot(c); }
    void freeEndpointSlot(u8 type, u32 slot) override { wire->freeEndpointSlot(type, slot); }
    Ref<USBMemInt> allocMemory(u32 size) override { return wire->allocMemory(size); }

    // Counts retryStep calls; the tests read from it how often an enumeration needed the retry
    // step.
    std::atomic<u32> retries{0};
    Ref<usbtest::TestHub> wire = usbtest::TestHub::create(PORTS);

protected:
    bool portChangeTest(u8 port) override { return changed[port]; }
    // Taking the change clears it, so a second poll without a new plug does nothing. The state
    // reported is the present one: a plug and an unplug between two polls arrive as one change
    // with connected false.
    bool takeConnectChange(u8 port, bool* connected) override {
        if (!changed[port]) return false;
        changed[port] = false;
        *connected = models[port] != nullptr;
        return true;
    }
    bool resetPort(u8 port, u32* speed) override {
        if (!models[port]) return false;
        models[port]->busReset();
        *speed = models[port]->speed;
        return true;
    }
    // Puts both sides back to their start, the host's device object and the model, so that the
    // next try begins from matching states.
    bool retryStep(u8 port, const Ref<USBDeviceInt>& device, bool) override {
        ++retries;
        device->resetState();
        if (models[port]) models[port]->busReset();
        return true;
    }
    void serviceInterrupt() override {}
    void enableInterrupts() override {}

private:
    // ports is the base class's count; it must not exceed the size of models and changed, which
    // are indexed without a check.
    FakeHost() : HostController("EHCI", 0, nullptr, 0, 0) { ports = PORTS; }
    // The skeleton's wait around one transfer of the wire.
    int through(const std::function<int()>& transfer) {
        // The generation is taken before the transfer and compared after it. If it read 3 at the
        // start and 4 at the end, a recovery came between, and even a transfer that moved all its
        // bytes is reported as USB_STALL.
        u32 generation = enterTransfer();
        int r = transfer();
        return generationChanged(generation) ? USB_STALL : r;
    }
    Ref<usbtest::DeviceModel> models[PORTS];
    std::atomic<bool> changed[PORTS] = {};
};

// Swaps the process-wide registry, so the rows hold until the next call or TearDown.
void useRows(const char* rows) {
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::parse(rows)));
}

// A TEST UNIT READY on a stick's bulk pair: its CSW status, or the failed transfer's result.
int testUnitReady(const Ref<FakeHost>& host, const Ref<USBDeviceInt>& d) {
    Ref<USBChannelInt> in, out;
    // Channels count from 1. With several in one direction the last one wins.
    for (u8 c = 1; c <= d->endpointCount(); ++c) {
        Ref<USBChannelInt> ch = d->channel(c);
        if (ch) (ch->direction() == USB_IN ? in : out) = ch;
    }
    if (!in || !out) return -1000;
    Ref<USBMemInt> cbw = host->allocMemory(64), csw = host->allocMemory(64);
    u8* p = cbw->data();
    std::memset(p, 0, 31);
    const u8 sig[4] = {0x55, 0x53, 0x42, 0x43};
    std::memcpy(p, sig, 4);
    // Byte 4 begins the tag and byte 14 is the command length. The command bytes themselves stay
    // zero from the memset, and opcode 0 is TEST UNIT READY, which has no data stage.
    p[4] = 7;
    p[14] = 6;
    int r = out->transferOut(cbw->address(), 31);
    if (r != 31) return r;
    r = in->transferIn(csw->address(), 13);
    // The CSW is 13 bytes long and its last one is the status, 0 for success.
    return r == 13 ? csw->data()[12] : r;
}

class HostSkeleton : public ::testing::Test {
protected:
    void SetUp() override { useRows("[CLASS]\n08:50:06=usbtestservice\n"); }
    void TearDown() override {
        // The host stops while the registry is still in place.
        host->stop();
        USBServiceRegistry::replaceInstance(nullptr);
    }
    Ref<FakeHost> host = FakeHost::create();
    StdIOCapture log;
};

}  // namespace

TEST_F(HostSkeleton, PlugAndUnplugOnARootPort) {
    Ref<usbtest::StorageModel> stick = usbtest::StorageModel::create();
    host->plug(1, stick);
    host->pollPorts();
    Ref<USBDeviceInt> d = host->rootDevice(1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->number(), 1);
    EXPECT_EQ(host->deviceCount(), 1u);
    EXPECT_EQ(testUnitReady(host, d), 0);
    EXPECT_EQ(host->retries.load(), 0u);
    host->pollPorts();
    EXPECT_EQ(host->rootDevice(1), d) << "no change, nothing done";

    host->unplug(1);
    host->pollPorts();
    EXPECT_FALSE(host->rootDevice(1));
    EXPECT_EQ(host->deviceCount(), 0u);
    // The argument does not choose the number: 77 asks, and 1 comes back.
    EXPECT_EQ(host->allocDeviceNumber(77), 1) << "its number is free again";
    std::string text = log.text();
    for (const char* line : {"DEVICE PLUGGED: 1", "DEVICE ID 1", "DEVICE UNPLUGGED: 1"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("PLUG ACTION"), std::string::npos) << "EHCI's own line";
}

TEST_F(HostSkeleton, FailedEnumerations) {
    // No class service: detached after the first try.
    useRows("[CLASS]\n");
    host->plug(0, usbtest::StorageModel::create());
    host->pollPorts();
    EXPECT_FALSE(host->rootDevice(0));
    EXPECT_EQ(host->retries.load(), 0u);
    // The line break keeps this from matching the longer message of the last case, which goes on
    // with a comma.
    EXPECT_NE(log.text().find("DEVICE INITIALIZATION FAILED\n"), std::string::npos) << log.text();
    EXPECT_EQ(host->deviceCount(), 0u);

    // Descriptors that never come: two tries, each followed by the retry step.
    useRows("[CLASS]\n08:50:06=usbtestservice\n");
    Ref<usbtest::StorageModel> mute = usbtest::StorageModel::create();
    // Request 6 is GET_DESCRIPTOR.
    mute->stallRequest(6, true);
    host->plug(2, mute);
    host->pollPorts();
    EXPECT_FALSE(host->rootDevice(2));
    // The first case added no retry, so 2 is this device's count alone.
    EXPECT_EQ(host->retries.load(), 2u);

    // Every number taken.
    for (int i = 0; i < 127; ++i) host->allocDeviceNumber(500);
    // USB has the addresses 1 to 127, so 127 requests leave none for this device. They are held
    // under 500, and one freeDeviceNumber(500) gives number 1 back.
    host->plug(3, usbtest::StorageModel::create());
    host->pollPorts();
    EXPECT_FALSE(host->rootDevice(3));
    EXPECT_NE(log.text().find("DEVICE INITIALIZATION FAILED, no number received."), std::string::npos);
    host->freeDeviceNumber(500);
    EXPECT_EQ(host->allocDeviceNumber(1), 1);
}

TEST_F(HostSkeleton, TheHubDeviceTable) {
    host->plug(0, usbtest::StorageModel::create());
    host->pollPorts();
    Ref<USBDeviceInt> d = host->rootDevice(0);
    ASSERT_TRUE(d);
    host->registerHubDevice(d, 5);
    host->registerHubDevice(d, 9);
    // One root device plus the two table entries, which may share one device object.
    EXPECT_EQ(host->deviceCount(), 3u);
    host->unregisterHubDevice(200);
    EXPECT_EQ(host->deviceCount(), 3u) << "numbers of 128 or more are ignored";
    host->unregisterHubDevice(7);
    EXPECT_EQ(host->deviceCount(), 3u) << "an empty entry was never counted";
    host->unregisterHubDevice(9);
    host->unregisterHubDevice(5);
    EXPECT_EQ(host->deviceCount(), 1u);
    // Completion wakes a busy endpoint of a hub device.
    host->registerHubDevice(d, 6);
    // The signal is meant for busy endpoints, hence the mark. A wait of 0 ms returns at once and
    // is true only if a signal was pending.
    d->setEndpointBusy(0, true);
    host->signalCompletion(1);
    EXPECT_TRUE(d->waitEndpoint(0, 0));
    d->setEndpointBusy(0, false);
    host->unregisterHubDevice(6);
}

TEST_F(HostSkeleton, ARecoveryReenumeratesOnlyTheFailingDevice) {
    Ref<usbtest::StorageModel> a = usbtest::StorageModel::create(), b = usbtest::StorageModel::create();
    host->plug(0, a);
    host->plug(1, b);
    host->pollPorts();
    Ref<USBDeviceInt> da = host->rootDevice(0), db = host->rootDevice(1);
    ASSERT_TRUE(da && db);
    // Request 5 is SET_ADDRESS, so these counts tell how often each stick was given an address.
    u32 addressesA = a->requestCount(5), addressesB = b->requestCount(5);
    // An endpoint of b that stays busy: the recovery's wait for idle endpoints gives up after 5 s.
    db->setEndpointBusy(7, true);
    u64 t0 = Sys::info(Sys::INFO_TICK);
    // Read before the thread starts; read later, it could already hold the new value and the wait
    // below would never see a change.
    u32 before = host->recoveryGeneration();
    Ref<Thd> recovery = Thd::create([&] { host->recoverDevice(da); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->recoveryGeneration() != before; })) << "no recovery began";
    // b's command starts while a recovers: it waits, then runs, and is not
    // ended by the recovery it waited for.
    EXPECT_EQ(testUnitReady(host, db), 0);
    u64 waited = Sys::info(Sys::INFO_TICK) - t0;
    // the busy endpoint never goes idle: a recovery that ends waited a bounded time
    ASSERT_TRUE(recovery->join(testsupport::HANG_MS)) << "the wait for idle endpoints is not bounded";
    EXPECT_GE(waited, 5000u) << "it waited out the recovery";
    db->setEndpointBusy(7, false);
    EXPECT_EQ(a->requestCount(5), addressesA + 1) << "a got its address again";
    EXPECT_EQ(b->requestCount(5), addressesB) << "b was left alone";
    EXPECT_EQ(host->rootDevice(0), da) << "the same device object";
    EXPECT_EQ(da->number(), 1);
    EXPECT_NE(log.text().find("REUSING OLD DEVICE: 0"), std::string::npos);
    EXPECT_NE(log.text().find("REACTIVATING CHANNELS"), std::string::npos);
    EXPECT_EQ(testUnitReady(host, da), 0);
    EXPECT_EQ(host->deviceCount(), 2u);
}
