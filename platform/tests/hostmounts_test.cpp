// Which mounts hold a partition of a hosted drive: mountinfo lines and the
// loop devices of a sysfs tree made for the test.
#include <gtest/gtest.h>
#include "platform/winbridge/HostMounts.h"
#include "platform/windiskadmin/HostDrives.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

// The optional fields vary in number, two on the first line and none on the third, so the source
// has to be found by the lone dash and not by position. Lines without a usable device number are
// dropped, which leaves two of the four.
TEST(HostMounts, ParsesMountInfoWithOptionalFieldsAndEscapes) {
    std::vector<MountRecord> m = HostMounts::parse(
        "36 35 98:0 /mnt1 /mnt/with\\040blank rw,noatime master:1 shared:2 - ext3 /dev/my\\134disk rw\n"
        "garbage line\n"
        "37 35 7:3 / /m rw - fuseblk /dev/loop3 rw\n"
        "38 35 x:y / /bad rw - ext4 /dev/sda1 rw\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 98u);
    EXPECT_EQ(m[0].minor, 0u);
    EXPECT_EQ(m[0].root, "/mnt1");
    // The octal escapes \040 and \134 are 32, a blank, and 92, a backslash.
    EXPECT_EQ(m[0].mountPoint, "/mnt/with blank");
    EXPECT_EQ(m[0].source, "/dev/my\\disk");
    EXPECT_EQ(m[1].source, "/dev/loop3");
    EXPECT_EQ(m[1].root, "/");
}

// The partition asked about lies from 1 MiB to 2 MiB of disk.img. Loop devices are matched to it
// by backing file and byte range, so a mount of another file or of a range behind the partition
// leaves it unmounted.
TEST(HostMounts, StateOfAPartitionFollowsTheLoopDevicesOfItsDrive) {
    TempDir dir;
    std::string img = dir.file("disk.img"), other = dir.file("other.img");
    ASSERT_TRUE(makeSparseFile(img, 8 << 20));
    ASSERT_TRUE(makeSparseFile(other, 8 << 20));
    auto loop = [&](const std::string& name, const std::string& dev, const std::string& backing,
                    const std::string& offset, const std::string& limit) {
        std::string d = dir.file("sys/block/" + name);
        ASSERT_EQ(runTool({"mkdir", "-p", d + "/loop"}).status, 0);
        ASSERT_TRUE(writeFile(d + "/dev", dev + "\n"));
        ASSERT_TRUE(writeFile(d + "/loop/backing_file", backing + "\n"));
        ASSERT_TRUE(writeFile(d + "/loop/offset", offset + "\n"));
        ASSERT_TRUE(writeFile(d + "/loop/sizelimit", limit + "\n"));
    };
    loop("loop3", "7:3", img, "1048576", "1048576");  // exactly the partition
    loop("loop4", "7:4", img, "0", "0");              // the whole drive, with a partition node
    loop("loop5", "7:5", other, "1048576", "0");      // another file
    loop("loop6", "7:6", img, "4194304", "0");        // behind the partition
    std::string p1 = dir.file("sys/block/loop4/loop4p1");
    ASSERT_EQ(runTool({"mkdir", "-p", p1}).status, 0);
    ASSERT_TRUE(writeFile(p1 + "/partition", "1\n"));
    // Counted in 512-byte sectors: 2048 * 512 is 1048576, the same start and length that loop3 has
    // in bytes.
    ASSERT_TRUE(writeFile(p1 + "/start", "2048\n"));
    ASSERT_TRUE(writeFile(p1 + "/size", "2048\n"));
    ASSERT_TRUE(writeFile(p1 + "/dev", "259:1\n"));
    HostDrives::setSysRoot(dir.file("sys"));

    // Only a mount of the partition's own root gives MOUNTED and a path. A mounted subfolder or a
    // mount of the whole drive gives BUSY with no path, and a root mount wins even when a
    // subfolder's line stands before it.
    struct Case {
        const char* mounts;
        HostMounts::State state;
        const char* point;
    } cases[] = {
        {"", HostMounts::UNMOUNTED, ""},
        {"1 0 7:3 / /mnt/a\\040b rw - ext4 none rw\n", HostMounts::MOUNTED, "/mnt/a b"},
        {"1 0 7:3 /sub /mnt/s rw - ext4 none rw\n", HostMounts::BUSY, ""},
        {"1 0 7:3 /sub /mnt/s rw - ext4 none rw\n2 0 7:3 / /mnt/r rw - ext4 none rw\n", HostMounts::MOUNTED, "/mnt/r"},
        {"1 0 259:1 / /mnt/p rw - ext4 none rw\n", HostMounts::MOUNTED, "/mnt/p"},
        {"1 0 7:4 / /mnt/w rw - ext4 none rw\n", HostMounts::BUSY, ""},
        {"1 0 7:5 / /mnt/o rw - ext4 none rw\n", HostMounts::UNMOUNTED, ""},
        {"1 0 7:6 / /mnt/far rw - ext4 none rw\n", HostMounts::UNMOUNTED, ""},
    };
    for (const Case& c : cases) {
        std::string point;
        EXPECT_EQ(HostMounts::stateOf(img, 1048576, 1048576, HostMounts::parse(c.mounts), &point), c.state) << c.mounts;
        EXPECT_EQ(point, c.point) << c.mounts;
    }
    // The root is shared by the whole process, so later tests would otherwise look into this
    // test's tree.
    HostDrives::setSysRoot("");
}
