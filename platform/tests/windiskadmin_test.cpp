// Hosted drives: the DUPLORA_DRIVES setting, the published devices and what
// sysfs tells about a disk's controller.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/textio/StrConv.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// Holds the drive setting for one scope. The destructor removes the setting and stops the
// published drives, so that neither reaches the next test. Tests declare it after their TempDir,
// which makes it end first: the drives are stopped while the TempDir object still exists.
class SettingScope {
public:
    explicit SettingScope(const std::string& value) { setenv(HostDrives::SETTING, value.c_str(), 1); }
    ~SettingScope() {
        unsetenv(HostDrives::SETTING);
        W32BlockDevAdmin2::create(1)->stop();
    }
};

// Lines of a drive information text (LF separated).
std::vector<std::string> lines(const Ref<String>& text) {
    // The text after the last LF counts as a line even when it is empty, and a null text gives one
    // empty line. The line counts checked below therefore include empty lines.
    std::vector<std::string> out;
    std::string t = text ? text->str() : "";
    size_t at = 0;
    while (true) {
        size_t lf = t.find('\n', at);
        out.push_back(t.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return out;
}

// ASSERT_EQ needs a function that returns void, and a failure leaves only this helper: the calling
// test goes on.
void mkdirs(const std::string& path) { ASSERT_EQ(runTool({"mkdir", "-p", path}).status, 0); }
}

TEST(HostDrives, ParsesDrivesAndDirectoryVolumes) {
    // Blanks around a piece are dropped and empty pieces are skipped. Just a single letter before
    // the equals sign makes a directory volume, so x=/srv/images becomes volume X, while =odd and
    // ab=c stay drive paths.
    DriveSetting s = HostDrives::parseSetting(" a.img, /dev/sdb ,,x=/srv/images,D=/tmp/d,=odd,ab=c");
    EXPECT_EQ(s.drives, (std::vector<std::string>{"a.img", "/dev/sdb", "=odd", "ab=c"}));
    ASSERT_EQ(s.directories.size(), 2u);
    EXPECT_EQ(s.directories[0].letter, 'X');
    EXPECT_EQ(s.directories[0].dir, "/srv/images");
    EXPECT_EQ(s.directories[1].letter, 'D');
    EXPECT_TRUE(HostDrives::parseSetting("").drives.empty());
}

TEST(HostDrives, PublishesImageFilesAsPhysicalDrives) {
    TempDir dir;
    std::string a = dir.file("a.img"), b = dir.file("b.img");
    ASSERT_TRUE(makeSparseFile(a, 8 << 20));
    ASSERT_TRUE(makeSparseFile(b, 3 << 20));
    // Four entries give three drives: the E= entry becomes a volume and takes no drive number, so
    // b.img is number 1. The missing file still takes number 2.
    SettingScope setting(a + ",E=" + dir.path() + "," + b + "," + dir.file("missing.img"));
    Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create(1);
    ASSERT_TRUE(admin->start());
    EXPECT_EQ(admin->driveCount(), 3u);
    ASSERT_EQ(admin->directoryVolumes().size(), 1u);
    EXPECT_EQ(admin->directoryVolumes()[0].letter, 'E');

    Ref<BlockDev> d1 = BlockDev::create(String::create("W32_PHYS_BD1"));
    ASSERT_TRUE(d1);
    // 3 MiB are 3145728 bytes, which makes 6144 blocks of 512 bytes.
    EXPECT_EQ(d1->blockCount(), 6144u);
    EXPECT_EQ(d1->name()->str(), b);
    EXPECT_EQ(d1->controller()->str(), "FILE/0/0/0/0/0/0");
    std::vector<std::string> info = lines(d1->firmware());
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(info[0], "Image b.img");
    EXPECT_EQ(info[1], "physical");
    EXPECT_EQ(info[2], "");
    EXPECT_EQ(info[3], "1");
    EXPECT_EQ(info[8], "3");
    EXPECT_EQ(info[10], "3");
    EXPECT_TRUE(BlockDev::create(String::create("W32_PHYS_BD0")));
    EXPECT_FALSE(BlockDev::create(String::create("W32_PHYS_BD2")));  // listed, but does not open
    EXPECT_FALSE(BlockDev::create(String::create("W32_PHYS_BD3")));

    // A new start replaces what the last one published.
    setenv(HostDrives::SETTING, b.c_str(), 1);
    // The setting now names b.img alone, so it moves from number 1 to number 0 and number 1 must
    // be gone. The scope's destructor still removes this value, because it unsets the variable by
    // name.
    ASSERT_TRUE(W32BlockDevAdmin2::create(1)->start());
    EXPECT_EQ(BlockDev::create(String::create("W32_PHYS_BD0"))->name()->str(), b);
    EXPECT_FALSE(BlockDev::create(String::create("W32_PHYS_BD1")));
    // The first reference also takes away what the second start published.
    ASSERT_TRUE(admin->stop());
    EXPECT_FALSE(BlockDev::create(String::create("W32_PHYS_BD0")));
}

TEST(HostDrives, ManyDrivesGetHexadecimalNames) {
    TempDir dir;
    std::string img = dir.file("x.img");
    ASSERT_TRUE(makeSparseFile(img, 1 << 20));
    std::string setting;
    // The same image listed eleven times gives eleven drives, numbered 0 to 10. Number 10 appears
    // as A in the device name but stays decimal in the information text.
    for (int i = 0; i < 11; ++i) setting += (i ? "," : "") + img;
    SettingScope scope(setting);
    ASSERT_TRUE(W32BlockDevAdmin2::create(1)->start());
    Ref<BlockDev> ten = BlockDev::create(String::create("W32_PHYS_BDA"));
    ASSERT_TRUE(ten);
    EXPECT_EQ(lines(ten->firmware())[3], "10");
}

// Builds a small sysfs tree for each path and reads it back. The PCI function nearest to the disk
// supplies the numbers: 0000:02:00.0 below 0000:00:03.0 gives 0/2/0/0, followed by the vendor and
// device ids. The two virtio cases share one PCI class, so the rest of the path must tell SCSI
// from VIRTIO.
TEST(HostDrives, ControllerFromSysfs) {
    TempDir dir;
    std::string sys = dir.path();
    struct Case {
        const char* path;      // below devices/
        const char* pciClass;  // of the PCI function in the path
        const char* want;
    } cases[] = {
        {"pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0x010601", "AHCI/0/0/1F/2/8086/2922"},
        {"pci0000:00/0000:00:01.1/ata2/host1/target1:0:0/1:0:0:0/block/sdb", "0x01018a", "IDE/0/0/1/1/8086/2922"},
        {"pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0/block/sdc", "0x0c0330",
         "USB/0/0/14/0/8086/2922"},
        {"pci0000:00/0000:00:03.0/0000:02:00.0/nvme/nvme0/nvme0n1", "0x010802", "NVME/0/2/0/0/8086/2922"},
        {"pci0000:00/0000:00:05.0/virtio2/host3/target3:0:0/3:0:0:0/block/sdd", "0x010000", "SCSI/0/0/5/0/8086/2922"},
        {"pci0000:00/0000:00:02.0/virtio1/block/vda", "0x010000", "VIRTIO/0/0/2/0/8086/2922"},
        {"virtual/block/loop0", "", "VIRTUAL/0/0/0/0/0/0"},
    };
    for (const Case& c : cases) {
        std::string block = sys + "/devices/" + c.path;
        mkdirs(block + "/device");
        // USB is the one expected text that starts with U, so its first letter also selects the
        // removable disk.
        writeFile(block + "/removable", std::string(c.want[0] == 'U' ? "1\n" : "0\n"));
        // The trailing blanks must be gone from the model that is read back.
        writeFile(block + "/device/model", "Model X   \n");
        // Every PCI function of the path answers vendor, device and class.
        std::string walk = sys + "/devices";
        size_t at = 0;
        std::string rel = c.path;
        while (at < rel.size()) {
            size_t slash = rel.find('/', at);
            if (slash == std::string::npos) slash = rel.size();
            std::string name = rel.substr(at, slash - at);
            walk += "/" + name;
            // A PCI function's folder name, such as 0000:00:1f.2, has 12 characters with a colon
            // at index 4. The root pci0000:00 has 10 characters and gets no files.
            if (name.size() == 12 && name[4] == ':') {
                writeFile(walk + "/vendor", "0x8086\n");
                writeFile(walk + "/device", "0x2922\n");
                writeFile(walk + "/class", std::string(c.pciClass) + "\n");
            }
            at = slash + 1;
        }
        SysDriveFacts f = HostDrives::describeSysBlock(block);
        EXPECT_EQ(f.controllerPath, c.want) << c.path;
        EXPECT_EQ(f.model, "Model X");
        EXPECT_EQ(f.removable, c.want[0] == 'U');
    }
}

TEST(HostDrives, DriveInformationOfADisk) {
    std::vector<std::string> info =
        lines(String::create(HostDrives::driveInformation(2, "Vendor\nModel", 3ull << 30, true)));
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(info[0], "Vendor Model");
    EXPECT_EQ(info[3], "2");
    EXPECT_EQ(info[8], "3072");
    EXPECT_EQ(info[10], "2");
}

TEST(HostDrives, SystemDrivesSkipEmptyAndUnopenableDevices) {
    TempDir dir;
    HostDrives::setSysRoot(dir.path());
    for (const char* n : {"loop0", "ram0", "duplora-test-nodisk"}) {
        mkdirs(dir.path() + "/block/" + n);
        // loop0 and ram0 have size 0. The third has a size but is expected to fail on opening, so
        // both reasons for skipping a device are covered.
        writeFile(dir.path() + "/block/" + n + "/size", std::string(n[0] == 'd' ? "2048\n" : "0\n"));
    }
    EXPECT_TRUE(HostDrives::systemDrives().empty());
    // A failed EXPECT above still reaches this line, so the default root is back for later tests.
    HostDrives::setSysRoot("");
    EXPECT_EQ(HostDrives::sysRoot(), "/sys");
}
