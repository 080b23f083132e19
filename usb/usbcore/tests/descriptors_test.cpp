/*
 * Feeds well-formed and damaged byte arrays to the descriptor parsers and checks the parsed fields
 * and result codes. Parsing a configuration reports on two levels: the return value covers the
 * whole walk, while each interface keeps a result of its own, so one broken interface does not
 * reject the rest. Lengths and counts claimed inside the data are held to what was received and to
 * the table sizes. No hub or service takes part.
 */
#include <gtest/gtest.h>
#include "usb/tests/testdouble/DeviceModel.h"
#include "usb/usbcore/USBDescriptors.h"

using namespace usbtest;

namespace {

TEST(Descriptors, SignatureFoldNeverZero) {
    u8 b[] = {1, 2, 3};
    u32 v = SIGNATURE_START;
    // Written out step by step for the bytes 1, 2 and 3. The steps fit v * (b | 1) + (b & 1),
    // where the odd factor keeps earlier bytes from being multiplied away.
    v = v * 1 + 1;
    v = v * 3 + 0;
    v = v * 3 + 1;
    EXPECT_EQ(descriptorSignature(SIGNATURE_START, b, 3), v);
    u8 zero = 0;
    // Start 0 with byte 0 would fold to 0; the function answers 1 instead, so no device ends up
    // with signature 0.
    EXPECT_EQ(descriptorSignature(0, &zero, 1), 1u);
}

TEST(Descriptors, ConfigurationWithTwoInterfaces) {
    Bytes c = configurationDescriptor(
        {{8, 6, 0x50, {}, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}},
         {3, 1, 2, {9, 0x21, 0x11, 1, 0, 1, 0x22, 0x34, 0x01}, {{0x83, 3, 0x1804, 10}, {0x04, 3, 8, 10}}}});
    ConfigurationDescriptor cd;
    ASSERT_EQ(parseConfiguration(c.data(), u32(c.size()), cd), 0);
    ASSERT_EQ(cd.interfaces.size(), 2u);
    EXPECT_EQ(cd.endpointCount, 4u);
    EXPECT_EQ(cd.interfaces[0].classBytes(), 0x085006u);
    // The first interface has no class descriptor, and all ones marks that.
    EXPECT_EQ(cd.interfaces[0].classInformation(), ALL_ONES32);
    // The descriptor type 0x22 goes to the top byte and the length, stored as 34 01, to the low
    // half as 0x0134.
    EXPECT_EQ(cd.interfaces[1].classInformation(), 0x22000134u);
    // 0x1804 carries other flags in bits 11 and 12; masking with 0x7FF leaves 4.
    EXPECT_EQ(cd.interfaces[1].endpoints[0].maxPacketSize, 0x004u);  // the size bits only
    EXPECT_EQ(cd.interfaces[1].endpoints[0].number(), 3);
    EXPECT_EQ(cd.interfaces[1].endpoints[0].direction(), 1);
}

TEST(Descriptors, DamagedConfigurationsAreBounded) {
    // The offsets used below follow from this layout: 9 bytes of configuration, the interface at
    // 9, its endpoints at 18 and 25. So 9 + 9 + 3 is the attribute byte of the first endpoint and
    // 9 + 9 + 7 + 4 the packet size of the second.
    InterfaceModel bulk{8, 6, 0x50, {}, {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}}};
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int result;
    } cases[] = {
        {"descriptor length 0 ends the walk", [](Bytes& b) { b[9 + 9] = 0; }, 0},
        {"length past the end", [](Bytes& b) { b[9 + 9] = 200; }, 0},
        {"no interfaces declared", [](Bytes& b) { b[4] = 0; }, WALK_NO_INTERFACE},
        {"control endpoint", [](Bytes& b) { b[9 + 9 + 3] = 0; }, 0},
        {"attribute bits 2-3", [](Bytes& b) { b[9 + 9 + 7 + 3] = 0x0E; }, 0},
        {"zero packet size", [](Bytes& b) { b[9 + 9 + 7 + 4] = 0, b[9 + 9 + 7 + 5] = 0x08; }, 0},
        {"not a configuration", [](Bytes& b) { b[1] = 4; }, WALK_BAD_TOTAL},
    };
    // Runs parallel to cases by index, so a new case needs an entry here too. The entries at 2 and
    // 6 are not read, because those cases fail the whole walk.
    int itfResult[] = {WALK_MISSING_ENDPOINT, WALK_MISSING_ENDPOINT, 0, WALK_BAD_ENDPOINT,
                       WALK_BAD_ENDPOINT,     WALK_BAD_ENDPOINT,     0};
    int i = 0;
    for (const Case& c : cases) {
        Bytes b = configurationDescriptor({bulk});
        c.damage(b);
        ConfigurationDescriptor cd;
        EXPECT_EQ(parseConfiguration(b.data(), u32(b.size()), cd), c.result) << c.what;
        if (c.result == 0) {
            ASSERT_EQ(cd.interfaces.size(), 1u) << c.what;
            EXPECT_EQ(cd.interfaces[0].result, itfResult[i]) << c.what;
        }
        ++i;
    }
}

TEST(Descriptors, TablesNeverOverflow) {
    std::vector<InterfaceModel> many(20, InterfaceModel{3, 0, 0, {}, {}});
    Bytes b = configurationDescriptor(many);
    ConfigurationDescriptor cd;
    ASSERT_EQ(parseConfiguration(b.data(), u32(b.size()), cd), 0);
    EXPECT_EQ(cd.interfaces.size(), USB_MAX_INTERFACES);
    // Surplus interfaces are dropped and the parse still succeeds, but too many endpoints fail it:
    // four interfaces with four each make 16.
    std::vector<InterfaceModel> wide(4, InterfaceModel{3, 0, 0, {}, {}});
    for (auto& itf : wide)
        for (u8 e = 1; e <= 4; ++e) itf.endpoints.push_back({u8(0x80 | e), 3, 8, 10});
    b = configurationDescriptor(wide);
    EXPECT_EQ(parseConfiguration(b.data(), u32(b.size()), cd), WALK_TOO_MANY_ENDPOINTS);
}

TEST(Descriptors, ClassEntriesBoundedByLength) {
    // bNumDescriptors says 200, the descriptor holds room for one entry.
    Bytes c = configurationDescriptor({{3, 1, 2, {9, 0x21, 0x11, 1, 0, 200, 0x22, 0x40, 0}, {{0x81, 3, 4, 10}}}});
    ConfigurationDescriptor cd;
    ASSERT_EQ(parseConfiguration(c.data(), u32(c.size()), cd), 0);
    // The 9-byte descriptor has 6 bytes before its entries and each entry takes 3, so only one
    // fits whatever the count says.
    ASSERT_EQ(cd.interfaces[0].classEntries.size(), 1u);
    EXPECT_EQ(cd.interfaces[0].classInformation(), 0x22000040u);
}

TEST(Descriptors, TotalLengthClampedAndChecked) {
    u8 head[4] = {9, 2, 0x00, 0x20};  // 8192
    // Clamped to the limit given. The next two checks answer 0: a total of 8 is shorter than the
    // 9-byte header itself, and with 3 bytes received the high byte of the total is absent.
    EXPECT_EQ(configurationTotal(head, 4, 4096), 4096u);
    head[2] = 8, head[3] = 0;
    EXPECT_EQ(configurationTotal(head, 4, 4096), 0u);
    EXPECT_EQ(configurationTotal(head, 3, 4096), 0u);
}

TEST(Descriptors, DeviceStringAndHub) {
    Bytes d = deviceDescriptor(0xABCD, 0x1234, 64);
    DeviceDescriptor dd;
    ASSERT_TRUE(parseDeviceDescriptor(d.data(), 18, dd));
    EXPECT_EQ(dd.vendorId, 0xABCD);
    EXPECT_EQ(dd.productId, 0x1234);
    EXPECT_FALSE(parseDeviceDescriptor(d.data(), 17, dd));
    d[0] = 12;
    EXPECT_FALSE(parseDeviceDescriptor(d.data(), 18, dd));
    EXPECT_FALSE(validMaxPacketSize0(0));
    EXPECT_FALSE(validMaxPacketSize0(9));
    EXPECT_TRUE(validMaxPacketSize0(8));

    std::string s;
    Bytes ab = stringDescriptor("AB");
    ASSERT_TRUE(parseStringDescriptor(ab.data(), u32(ab.size()), s));
    EXPECT_EQ(s, "AB");
    ab[0] = 250;  // longer than what arrived
    ASSERT_TRUE(parseStringDescriptor(ab.data(), u32(ab.size()), s));
    EXPECT_EQ(s, "AB");

    // The claimed 200 ports are cut to 31, and the delay byte counts in units of 2 ms, so 50
    // becomes 100 ms.
    u8 hub[9] = {9, 0x29, 200, 0, 0, 50, 0, 0, 0xFF};
    HubDescriptor hd;
    ASSERT_TRUE(parseHubDescriptor(hub, 9, hd));
    EXPECT_EQ(hd.portCount, 31u);
    EXPECT_EQ(hd.powerOnDelayMs, 100u);
    hub[1] = 0x2A;
    EXPECT_FALSE(parseHubDescriptor(hub, 9, hd));
    EXPECT_FALSE(parseHubDescriptor(hub, 5, hd));
}

}  // namespace
