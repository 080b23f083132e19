/*
 * Attaches model devices to the test hub and checks what the set-up leaves behind: device number,
 * configuration, strings, channel table and services. The result r is 0 on success and otherwise
 * tells which step failed, while the service log shows which services were created or stopped and
 * in what order. Some tests call init themselves instead of attach, to change a limit between the
 * steps or to enumerate the same device again with the signature of its last run, which decides
 * whether its services are kept.
 */
#include "UsbFixture.h"
#include "usb/usbcore/USBDescriptors.h"

using namespace usbtest;

namespace {

using Enumeration = UsbTest;

TEST_F(Enumeration, StorageDeviceGetsAddressConfigurationStringsAndChannels) {
    Ref<StorageModel> m = StorageModel::create();
    hub->plug(0, m);
    int r;
    testing::internal::CaptureStdout();
    Ref<USBDeviceInt> d = hub->attach(0, &r);
    // The first number is the channel, the second its endpoint number: channels 1 and 2 both use
    // endpoint 1, one for each direction. The text is compared exactly, so a changed or additional
    // print during attach fails here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Endpoint 0 is 0\nEndpoint 1 is 1\nEndpoint 2 is 1\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d->number(), 1);
    EXPECT_EQ(m->address(), 1);
    EXPECT_EQ(m->state(), DeviceModel::State::Configured);
    EXPECT_EQ(m->configurationValue(), 1);
    EXPECT_EQ(d->vendorId(), 0x1D6B);
    EXPECT_EQ(d->productId(), 0x5A01);
    ASSERT_TRUE(d->serialNumber());
    EXPECT_EQ(d->serialNumber()->str(), "0123456789AB");
    EXPECT_EQ(d->product()->str(), "Stick");
    EXPECT_EQ(d->manufacturer()->str(), "Duplora Test");
    EXPECT_EQ(d->speed(), USB_HIGH_SPEED);
    EXPECT_EQ(d->channel(0)->maxPacketSize(), 64);
    ASSERT_EQ(d->endpointCount(), 2);
    Ref<USBChannelInt> in = d->channel(1), out = d->channel(2);
    EXPECT_EQ(in->endpointNumber(), 1);
    EXPECT_EQ(in->direction(), USB_IN);
    EXPECT_EQ(out->endpointNumber(), 1);
    EXPECT_EQ(out->direction(), USB_OUT);
    EXPECT_EQ(in->maxPacketSize(), 512);
    EXPECT_TRUE(in->asBulk());
    EXPECT_FALSE(in->asInterrupt());
    // Asking for a channel past endpointCount gives null, not an error.
    EXPECT_FALSE(d->channel(3));
    // An entry holds the interface index, the class information in hex and the text that follows
    // the service name in the matching row. Storage has no class descriptor, hence all ones, and
    // its row has no such text.
    EXPECT_EQ(serviceLog(), "create 0 ffffffff (none);");
    EXPECT_EQ(m->toggleErrors(), 0u);
    hub->detach(0);
    EXPECT_EQ(serviceLog(), "stop 0;");
    EXPECT_EQ(hub->numbersInUse(), 0u);
    EXPECT_FALSE(in->device() && in->device()->number() == 0xFF);
}

TEST_F(Enumeration, MouseWithClassInformationAndNoSerial) {
    Ref<MouseModel> m = MouseModel::create();
    hub->plug(1, m);
    int r;
    Ref<USBDeviceInt> d = hub->attach(1, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d->speed(), USB_LOW_SPEED);
    EXPECT_EQ(d->channel(0)->maxPacketSize(), 8);
    EXPECT_FALSE(d->serialNumber());
    EXPECT_EQ(d->product()->str(), "Mouse");
    ASSERT_EQ(d->endpointCount(), 1);
    Ref<USBInterruptChannelInt> irq = d->channel(1)->asInterrupt();
    ASSERT_TRUE(irq);
    EXPECT_EQ(irq->interval(), 10);
    EXPECT_FALSE(d->channel(1)->asBulk());
    // The row 03:*:* matched by class alone and passed on its word mouse; 22000034 is a descriptor
    // of type 0x22 that is 0x34 bytes long.
    EXPECT_EQ(serviceLog(), "create 0 22000034 mouse;");
}

TEST_F(Enumeration, EndpointMapAndMemoryFollowTheChannels) {
    // Endpoints 3 and 4 land on channels 1 and 2, so code that confuses endpoint numbers with
    // channel indexes fails here.
    Ref<StorageModel> m = StorageModel::create(16, true, 0x83, 0x04);
    hub->plug(0, m);
    Ref<USBDeviceInt> d = hub->attach(0);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = d->channel(1), out = d->channel(2);
    EXPECT_EQ(in->endpointNumber(), 3);
    EXPECT_EQ(out->endpointNumber(), 4);
    d->setEndpointBusy(3, true);
    EXPECT_TRUE(d->isEndpointBusy(3));
    EXPECT_FALSE(d->isEndpointBusy(4));
    // Only endpoint 3 was marked busy, so the completion goes to it and the wait on 4 ends without
    // a signal.
    hub->signalCompletion(1);
    EXPECT_TRUE(d->waitEndpoint(3, 0));
    EXPECT_FALSE(d->waitEndpoint(4, 0));
    // Each direction has its own transfer memory, so a transfer one way does not overwrite the
    // data of the other.
    EXPECT_NE(d->transferMemoryAddress(in), d->transferMemoryAddress(out));
    EXPECT_NE(d->transferMemoryAddress(d->channel(0)), 0u);
    // The pointer and the bus address must lead to the same memory, since the host writes through
    // one and the controller reads through the other.
    EXPECT_EQ(d->transferMemory(in), hub->memoryAt(d->transferMemoryAddress(in), 0x1000));
    // Unplugging wakes a queued transfer.
    d->deactivate(true);
    EXPECT_FALSE(d->isEndpointBusy(3));
    EXPECT_TRUE(d->waitEndpoint(3, 0));
}

TEST_F(Enumeration, TwoInterfacesOfTwoEndpoints) {
    Ref<StorageModel> m = StorageModel::create();
    m->configuration = configurationDescriptor({{8, 6, 0x50, {}, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}},
                                                {8, 6, 0x50, {}, {{0x83, 2, 512, 0}, {0x04, 2, 512, 0}}}});
    hub->plug(0, m);
    int r;
    Ref<USBDeviceInt> d = hub->attach(0, &r);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(d->endpointCount(), 4);
    // Entry 0 is the control channel, which the loop skips. Channels are numbered on across
    // interfaces: channel 3 is the first endpoint of interface 1.
    u8 numbers[] = {0, 1, 2, 3, 4};
    u8 interfaces[] = {0, 0, 0, 1, 1};
    for (u8 c = 1; c <= 4; ++c) {
        EXPECT_EQ(d->channel(c)->endpointNumber(), numbers[c]) << int(c);
        EXPECT_EQ(d->channel(c)->interfaceIndex(), interfaces[c]) << int(c);
    }
    // Each endpoint number has its own completion.
    d->signalEndpoint(4);
    EXPECT_FALSE(d->waitEndpoint(3, 0));
    EXPECT_TRUE(d->waitEndpoint(4, 0));
    EXPECT_EQ(serviceLog(), "create 0 ffffffff (none);create 1 ffffffff (none);");
}

TEST_F(Enumeration, ControlRequestsOfTwoThreadsDoNotMix) {
    Ref<StorageModel> m = StorageModel::create();
    hub->plug(0, m);
    Ref<USBDeviceInt> d = hub->attach(0);
    Ref<USBChannelInt> control = d->channel(0);
    std::atomic<int> wrong{0};
    // Both threads share channel 0, where setup and the transfer after it must act as one request.
    // If the other thread's setup slipped in between, this one would get, say, 9 bytes of type 2
    // in place of 18 bytes of type 1, so both length and type are checked.
    auto asker = [&](u16 value, u16 length, u8 type) {
        Ref<USBMemInt> buf = hub->allocMemory(64);
        for (int i = 0; i < 300; ++i) {
            control->asControl()->setup(0x80, 6, value, 0, length);
            if (control->transferIn(buf->address(), length) != length || buf->data()[1] != type) ++wrong;
        }
    };
    Ref<Thd> a = Thd::create([&] { asker(0x0100, 18, 1); });
    Ref<Thd> b = Thd::create([&] { asker(0x0200, 9, 2); });
    a->join();
    b->join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Enumeration, ResultsOfEachFailure) {
    // The result names the step: 1 for first contact at address 0, 2 for the address, 3 for the
    // schedule slot, 4 for the configuration, 5 for selecting it, 1000 when no row matches. In the
    // last case the interface class at 9 + 5 becomes 0xFF, which testRows does not list.
    struct Case {
        const char* what;
        std::function<void(StorageModel&, TestHub&)> damage;
        int result;
    } cases[] = {
        {"no answer at address 0", [](StorageModel& m, TestHub&) { m.timeOutControl(100); }, 1},
        {"control packet size 9", [](StorageModel& m, TestHub&) { m.device[7] = 9; }, 1},
        {"SET_ADDRESS refused", [](StorageModel& m, TestHub&) { m.stallRequest(5, true); }, 2},
        {"no schedule slot", [](StorageModel&, TestHub& h) { h.slotLimit = 0; }, 3},
        {"not a configuration", [](StorageModel& m, TestHub&) { m.configuration[1] = 7; }, 4},
        {"total below 9", [](StorageModel& m, TestHub&) { m.configuration[2] = 4, m.configuration[3] = 0; }, 4},
        {"SET_CONFIGURATION refused", [](StorageModel& m, TestHub&) { m.stallRequest(9, true); }, 5},
        {"SET_CONFIGURATION times out", [](StorageModel& m, TestHub&) { m.timeOutRequest(9, true); }, 5},
        {"no service", [](StorageModel& m, TestHub&) { m.configuration[9 + 5] = 0xFF; }, 1000},
    };
    for (const Case& c : cases) {
        // A new hub and model for each case, so that limits and refusals set by one do not carry
        // over to the next.
        Ref<TestHub> h = TestHub::create();
        Ref<StorageModel> m = StorageModel::create();
        c.damage(*m, *h);
        h->plug(0, m);
        int r;
        // Even a failed set-up returns the device, so callers have to look at r and not at the
        // reference.
        ASSERT_TRUE(h->attach(0, &r)) << c.what;
        EXPECT_EQ(r, c.result) << c.what;
        // Transfers made by init never start a recovery, whatever failed.
        EXPECT_EQ(h->recoveries.load(), 0u) << c.what;
        h->detach(0);
    }
    serviceLog();
}

TEST_F(Enumeration, MemoryRefusals) {
    hub->plug(0, StorageModel::create());
    hub->memoryLimit = 0;
    int r;
    ASSERT_TRUE(hub->attach(0, &r));
    EXPECT_EQ(r, 7);
    hub->detach(0);
    // The setup packet, the detection buffer and the two read buffers are
    // granted; the endpoint memory is not, or only that of channels 0 and 1.
    // Such a device cannot transfer, so it shows none of what clients wait
    // for: neither its ids nor its strings.
    for (u32 limit : {4u, 6u}) {
        Ref<TestHub> h = TestHub::create();
        Ref<StorageModel> m = StorageModel::create();
        h->plug(0, m);
        m->busReset();
        // Done by hand instead of through attach so that the memory limit can be set between
        // create and init.
        Ref<USBDeviceInt> d = USBDeviceClass::create(Ref<USBHubInt>(h), 0, 0);
        h->memoryLimit = limit;
        EXPECT_EQ(d->init(h->allocDeviceNumber(0), 0, 0, 0), 6) << limit;
        EXPECT_FALSE(d->manufacturer() || d->product() || d->serialNumber()) << limit;
        EXPECT_EQ(d->vendorId(), 0xFFFF) << limit;
        EXPECT_EQ(d->productId(), 0xFFFF) << limit;
    }
    // create gives null for a hub whose type name is XHCI, before any set-up is tried.
    EXPECT_FALSE(USBDeviceClass::create(Ref<USBHubInt>(TestHub::create(1, "XHCI")), 0, 0));
}

TEST_F(Enumeration, BrokenDeviceDescriptorLeavesIdsUnknownAndGoesOn) {
    for (int variant = 0; variant < 3; ++variant) {
        Ref<TestHub> h = TestHub::create();
        Ref<StorageModel> m = StorageModel::create();
        if (variant == 0) m->device[0] = 12;       // claims fewer than 18 bytes
        if (variant == 1) m->device.resize(12);    // sends fewer than it claims
        if (variant == 2) m->strings[2] = {1, 3};  // a string shorter than its header
        h->plug(0, m);
        int r;
        Ref<USBDeviceInt> d = h->attach(0, &r);
        EXPECT_EQ(r, 0) << variant;  // the class row still matches
        // The ids and strings stay unknown together: in variant 2 the device descriptor is intact,
        // yet one broken string hides the vendor and product as well.
        EXPECT_EQ(d->vendorId(), 0xFFFF) << variant;
        EXPECT_EQ(d->productId(), 0xFFFF) << variant;
        EXPECT_FALSE(d->serialNumber()) << variant;
        EXPECT_FALSE(d->manufacturer()) << variant;
        h->detach(0);
    }
    serviceLog();
}

TEST_F(Enumeration, SameDescriptorsKeepTheServicesChangedOnesReplaceThem) {
    Ref<StorageModel> m = StorageModel::create();
    hub->plug(0, m);
    Ref<USBDeviceInt> d = hub->attach(0);
    u32 sig = d->signature();
    EXPECT_NE(sig, 0u);
    EXPECT_EQ(serviceLog(), "create 0 ffffffff (none);");
    // Repeats the enumeration of a device that stays plugged in: the host side is reset, the bus
    // reset takes the model back to address 0, and init assigns number 1 again.
    d->resetState();
    m->busReset();
    // Passing the last signature lets init compare. It comes out equal, so the running service is
    // kept and the log stays empty.
    EXPECT_EQ(d->init(1, 0, 0, sig), 0);
    EXPECT_EQ(d->signature(), sig);
    EXPECT_EQ(serviceLog(), "");
    // Another serial number: the old service stops before the new one starts.
    m->strings[3] = stringDescriptor("XYZ");
    d->resetState();
    m->busReset();
    // The strings are part of the signature, so a new serial number alone is enough to replace the
    // service.
    EXPECT_EQ(d->init(1, 0, 0, sig), 0);
    EXPECT_NE(d->signature(), sig);
    EXPECT_EQ(serviceLog(), "stop 0;create 0 ffffffff (none);");
}

TEST_F(Enumeration, TablesOfAWideConfigurationNeverOverflow) {
    Ref<StorageModel> m = StorageModel::create();
    std::vector<InterfaceModel> wide(4, InterfaceModel{8, 6, 0x50, {}, {}});
    for (auto& itf : wide)
        for (u8 e = 1; e <= 4; ++e) itf.endpoints.push_back({u8(0x80 | e), 2, 512, 0});
    m->configuration = configurationDescriptor(wide);
    hub->plug(0, m);
    int r;
    hub->attach(0, &r);
    // Sixteen endpoints exceed the table, which fails the parse and gives the same result as a
    // damaged configuration.
    EXPECT_EQ(r, 4);
    // Twenty interfaces without endpoints: the first sixteen are served.
    m->configuration = configurationDescriptor(std::vector<InterfaceModel>(20, InterfaceModel{8, 6, 0x50, {}, {}}));
    hub->attach(0, &r);
    EXPECT_EQ(r, 0);
    std::string log = serviceLog();
    // Indexes start at 0, so 15 is the sixteenth interface. The blank after the number makes the
    // search match the whole index.
    EXPECT_NE(log.find("create 15 "), std::string::npos);
    EXPECT_EQ(log.find("create 16 "), std::string::npos);
}

// Counts its living instances, so a test can see when the device lets go of a service. The counter
// is shared by all instances and must be back at 0 when a test ends.
struct CountedService : USBServiceInt {
    static inline int alive = 0;
    CountedService() { ++alive; }
    ~CountedService() override { --alive; }
    void stop() override {}
    bool isReady() override { return true; }
};

TEST_F(Enumeration, ServiceSlots) {
    hub->plug(0, StorageModel::create());
    Ref<USBDeviceInt> d = hub->attach(0);
    // Slots run from 0 to 15. The device does not keep a service for slot 16, so it is destroyed
    // as soon as the temporary reference ends.
    d->setService(16, Ref<USBServiceInt>(new CountedService()));
    EXPECT_EQ(CountedService::alive, 0);
    d->setService(3, Ref<USBServiceInt>(new CountedService()));
    EXPECT_EQ(CountedService::alive, 1);
    // Filling an occupied slot releases the service that was there: one is created and one
    // destroyed, so the count stays at 1.
    d->setService(3, Ref<USBServiceInt>(new CountedService()));
    EXPECT_EQ(CountedService::alive, 1);
    // The test still holds d here, so it is the unplug that empties the slots and not the end of
    // the device object.
    hub->detach(0);
    EXPECT_EQ(CountedService::alive, 0);
    serviceLog();
}

}  // namespace
