// Device operations that need no hardware: device-service names, physical
// memory without a link, the loader's arguments and INI entries.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "platform/devicesvc/DeviceService.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/pcisvc/PCISpace.h"
#include "platform/system/IOPort.h"
#include "platform/system/IRQ.h"
#include "platform/system/PMem.h"
#include "platform/system/RegWindow.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

// Takes one name through its life: unserved, taken, served without a cycle, ready, and gone again.
// One client is held across the last three states, so its answers must change with the service.
TEST(DeviceService, NameIsPublishedAndReadyAfterTheFirstCycle) {
    Ref<String> name = String::create("USBTEST0");
    EXPECT_FALSE(DeviceClient::create(name, 0)) << "nobody serves it yet";
    Ref<DeviceService> svc = DeviceService::create(name);
    ASSERT_TRUE(svc);
    EXPECT_FALSE(DeviceService::create(name)) << "a live name is taken";
    Ref<DeviceClient> c = DeviceClient::create(name, 0);
    ASSERT_TRUE(c);
    // The tick difference shows that the failed wait used up its 100 ticks instead of giving up at
    // once. Only the lower bound is checked, since a loaded machine may take longer.
    u64 t0 = Sys::info(Sys::INFO_TICK);
    EXPECT_FALSE(c->wait(100)) << "no cycle yet";
    EXPECT_GE(Sys::info(Sys::INFO_TICK) - t0, 100u);
    svc->cycle();
    EXPECT_TRUE(c->wait(testsupport::HANG_MS));
    // Clearing the test's Ref ends the service and frees its name. The client that was ready a
    // moment ago must now fail its wait.
    svc = nullptr;
    EXPECT_FALSE(c->wait(100)) << "gone with its service";
    EXPECT_FALSE(DeviceClient::create(name, 0));
}

TEST(DeviceOps, WithoutALinkTheHardwareIsRefusedAndMemoryIsLocal) {
    EXPECT_EQ(Sys::info(Sys::INFO_IRQ_LINES), 0u);
    EXPECT_FALSE(PCISpace::create(0x0C, 0x03, 0x20));
    EXPECT_FALSE(VMem::map(0xFEBFF000, 128, true));
    EXPECT_FALSE(IOPort::res(0xC000, true, 0x20));
    EXPECT_EQ(IOPort::in16(0xC000), 0xFFFF);
    EXPECT_FALSE(IRQ::res(10, true));

    Ref<PMem> a = PMem::create(0x2000, false, 0x1000);
    Ref<PMem> b = PMem::create(100, false, 0x10000);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->physical(), 0u);
    EXPECT_EQ(a->physical() % 0x1000, 0u);
    EXPECT_EQ(b->physical() % 0x10000, 0u);
    EXPECT_TRUE(a->physical() + 0x2000 <= b->physical() || b->physical() + 100 <= a->physical()) << "no overlap";
    // 0x1FFC plus 4 is 0x2000, exactly the end of a, so the range fits. With 8 bytes it would end
    // at 0x2004 and gives null, although its first half lies inside.
    EXPECT_EQ(PMem::hostPointer(a->physical() + 0x1FFC, 4), a->data() + 0x1FFC);
    EXPECT_EQ(PMem::hostPointer(a->physical() + 0x1FFC, 8), nullptr) << "past its end";
    Ref<PMem> opened = PMem::open(a->handle());
    ASSERT_TRUE(opened);
    // The 11 bytes are ten characters and the ending zero that STREQ needs. Reading them through a
    // shows that open gives the same memory, not a copy.
    std::memcpy(opened->data(), "same bytes", 11);
    EXPECT_STREQ(reinterpret_cast<char*>(a->data()), "same bytes");
    EXPECT_FALSE(PMem::open(0));
    EXPECT_FALSE(PMem::open(0x12345000));
    EXPECT_FALSE(PMem::create(0x1000, false, 0x3000)) << "alignment is a power of two";
    u32 gone = b->physical();
    b = nullptr;
    EXPECT_EQ(PMem::hostPointer(gone, 1), nullptr);
}

TEST(Binary, ArgumentsAndOwnPrograms) {
    char prog[] = "ehcihost", first[] = "fullspeed";
    char* argv[] = {prog, first};
    Binary::setArgs(2, argv);
    // The count includes the program name at index 0, so 2 is the first index past the end and
    // gives null.
    EXPECT_EQ(Binary::argCount(), 2u);
    EXPECT_STREQ(Binary::arg(1)->cstr(), "fullspeed");
    EXPECT_FALSE(Binary::arg(2));
    EXPECT_EQ(Binary::create("nosuchprogram.exe"), 0u);
    EXPECT_EQ(Binary::create("../../bin/sh.exe"), 0u) << "names never leave the program folder";
    EXPECT_FALSE(Binary::load(String::create("nosuchlibrary.dll")));
    EXPECT_FALSE(Binary::info(String::create("nosuchlibrary"), String::create("createService")));
}

TEST(IniFile, EntriesInFileOrderWithKeylessLines) {
    Ref<IniFile> ini = IniFile::parse("[PV]\n1234:abcd=usbstorage 4K\n0781:5567\n = x\n[CLASS]\n08:50:06=usbstorage\n");
    // Section names match without regard to case, and index 0 is a real section; that is why a
    // miss is ALL_ONES32 and not 0.
    u32 pv = ini->findSection(String::create("pv"));
    ASSERT_EQ(pv, 0u);
    ASSERT_EQ(ini->entryCount(pv), 3u);
    EXPECT_STREQ(ini->entryKey(pv, 0)->cstr(), "1234:abcd");
    EXPECT_STREQ(ini->entryValue(pv, 0)->cstr(), "usbstorage 4K");
    // A line without an equals sign is all value with an empty key, and a line with nothing in
    // front of its sign has an empty key too. Both can be reached by index but not by value().
    EXPECT_STREQ(ini->entryKey(pv, 1)->cstr(), "");
    EXPECT_STREQ(ini->entryValue(pv, 1)->cstr(), "0781:5567");
    EXPECT_STREQ(ini->entryKey(pv, 2)->cstr(), "");
    EXPECT_FALSE(ini->entryKey(pv, 3));
    EXPECT_EQ(ini->findSection(String::create("none")), ALL_ONES32);
    EXPECT_FALSE(ini->value(pv, String::create(""))) << "keyless lines are no key";
}

TEST(Thd, ExecBodiesStartWhenToldAndSeeTheirCancel) {
    struct Body : Exec {
        std::atomic<bool> ran{false}, sawCancel{false};
        bool run() override {
            // Set before the loop, as the test spins on ran and cancels only afterwards. The 500
            // turns bound the loop, so a lost cancel leaves sawCancel false instead of hanging the
            // join.
            ran = true;
            for (int i = 0; i < 500 && !Thd::cancelled(); ++i) Thd::sleep(2);
            sawCancel = Thd::cancelled();
            return true;
        }
    };
    Ref<Body> body = makeRef<Body>();
    Ref<Thd> t = Thd::create(Ref<Exec>(body), 17);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->priority(), 17u);
    Thd::sleep(20);
    EXPECT_FALSE(body->ran) << "not before start";
    ASSERT_TRUE(t->start());
    EXPECT_FALSE(t->start()) << "once";
    while (!body->ran) Thd::sleep(1);
    EXPECT_FALSE(Thd::cancelled()) << "this thread was never cancelled";
    t->cancel();
    EXPECT_TRUE(t->join(testsupport::HANG_MS));
    EXPECT_TRUE(body->sawCancel);
}
