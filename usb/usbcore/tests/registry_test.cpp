/*
 * Checks how service rows are parsed from ini text and how an attached device is matched to one of
 * them. The parsing tests read the rows straight from a registry they create. The dispatch tests
 * install a registry as the shared instance, attach a modelled storage device and compare the
 * result and the service library's log with what the rows call for. The library empties its log
 * when it is read, so each case has to drain it before the next.
 */
#include "UsbFixture.h"
#include <fstream>

using namespace usbtest;

namespace {

Ref<USBServiceRegistry> rows(const char* text) { return USBServiceRegistry::create(IniFile::parse(text)); }

TEST(Registry, ReadsRowsWithKeylessEntriesAndMasks) {
    Ref<USBServiceRegistry> r = rows(
        "[PV]\n1234:abcd=libA 4K\n"
        "[CLASS]\n08:50:06=libB\n0a:01:02\n0b:*:03\n03:*:*=libC two words\ndead:be\n");
    ASSERT_EQ(r->productRows().size(), 1u);
    // The first id lands in the low 16 bits and the second in the high ones: 1234:abcd becomes
    // 0xABCD1234.
    EXPECT_EQ(r->productRows()[0].value, 0xABCD1234u);
    EXPECT_EQ(r->productRows()[0].argument->str(), "4K");
    const auto& c = r->classRows();
    ASSERT_EQ(c.size(), 4u);  // the trailing keyless entry gives nothing
    EXPECT_EQ(c[0].value, 0x085006u);
    EXPECT_FALSE(c[0].argument);
    EXPECT_EQ(c[1].value, 0x0A0102u);
    // An entry without a key takes the library of the next keyed one: 0a:01:02 passes over the
    // keyless 0b:*:03 and gets libC.
    EXPECT_EQ(c[1].library->str(), "libC");
    EXPECT_EQ(c[2].value, 0x0B0003u);
    // A star leaves a zero byte in value and sets FF in mask, so the mask marks the bytes that are
    // free to differ.
    EXPECT_EQ(c[2].mask, 0x00FF00u);
    EXPECT_EQ(c[3].mask, 0x00FFFFu);
    EXPECT_EQ(c[3].argument->str(), "two words");
}

TEST(Registry, OurUsbInfNamesOurServices) {
    Ref<USBServiceRegistry> r =
        USBServiceRegistry::create(IniFile::create(String::create(Binary::programFolder() + "/usb.inf")));
    ASSERT_TRUE(r);
    std::string names;
    for (const auto& row : r->classRows()) names += row.library->str() + " ";
    EXPECT_NE(names.find("usbstorage"), std::string::npos);
    EXPECT_NE(names.find("usbfloppy"), std::string::npos);
    EXPECT_NE(names.find("usbmouse"), std::string::npos);
    EXPECT_TRUE(r->productRows().empty());
}

using RegistryDispatch = UsbTest;

TEST_F(RegistryDispatch, ProductAndVendorFirstThenClass) {
    // The storage model is 1d6b:5a01 (vendor:product), class 08, protocol 50, subclass 06.
    struct Case {
        const char* ini;
        // 100 is createService's own refusal passed on; 1000 comes back when no createService ran.
        // A product row whose library cannot be found ends there without a turn for the class row,
        // while a product row with an empty value lets the class row decide.
        int result;
        const char* log;
    } cases[] = {
        {"[PV]\n5a01:1d6b=usbtestservice 4K\n[CLASS]\n08:50:06=usbtestservice byclass\n", 0, "create 0 ffffffff 4K;"},
        {"[PV]\n5a01:1d6b=\n[CLASS]\n08:*:*=usbtestservice byclass\n", 0, "create 0 ffffffff byclass;"},
        {"[PV]\n5a01:1d6b=usbnosuchservice\n[CLASS]\n08:50:06=usbtestservice\n", 1000, ""},
        {"[CLASS]\n08:50:05=usbtestservice\n", 1000, ""},
        {"[CLASS]\n08:50:06=../lib/usbtestservice\n", 1000, ""},
        {"[CLASS]\n08:50:06=velnar\n", 1000, ""},  // a library without the export
        // The host's second try meets the same refusal.
        {"[CLASS]\n08:50:06=usbtestservice fail\n", 100, "create 0 ffffffff fail;create 0 ffffffff fail;"},
        {"", 1000, ""},
    };
    for (const Case& c : cases) {
        // Has to precede the attach, which picks the service from the shared instance.
        USBServiceRegistry::replaceInstance(rows(c.ini));
        Ref<TestHub> h = TestHub::create();
        h->plug(0, StorageModel::create());
        int r;
        h->attach(0, &r);
        EXPECT_EQ(r, c.result) << c.ini;
        EXPECT_EQ(serviceLog(), c.log) << c.ini;
        h->detach(0);
        // Drops whatever the detach logged, so that the next case compares only its own lines.
        serviceLog();
    }
}

TEST_F(RegistryDispatch, UnknownIdsStillMatchAClassRow) {
    USBServiceRegistry::replaceInstance(rows("[PV]\nffff:ffff=usbnosuchservice\n[CLASS]\n08:50:06=usbtestservice\n"));
    Ref<StorageModel> m = StorageModel::create();
    // This changed first byte is what leaves the ids unread in this test.
    m->device[0] = 12;
    hub->plug(0, m);
    int r;
    hub->attach(0, &r);
    // Ids that could not be read match no product row, not even ffff:ffff.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(serviceLog(), "create 0 ffffffff (none);");
}

TEST_F(RegistryDispatch, MissingFileGivesAnEmptyRegistry) {
    EXPECT_TRUE(
        USBServiceRegistry::create(IniFile::create(String::create("/nonexistent/usb.inf")))->classRows().empty());
}

}  // namespace
