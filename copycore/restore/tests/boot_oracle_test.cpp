#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/system/EmbFile.h"
#include "tests/support/TestSupport.h"

namespace {

// The partition boot sector that reports on the serial port when it runs.
std::string markerSector(const testsupport::TempDir& dir) {
    std::string source = std::string(DUPLORA_FIXTURES_DIR) + "/../../copycore/restore/tests/markersector.S";
    testsupport::ToolResult as = testsupport::runTool({"as", "--32", "-o", dir.file("m.o"), source});
    EXPECT_EQ(as.status, 0) << as.output;
    testsupport::ToolResult cut =
        testsupport::runTool({"objcopy", "-O", "binary", "-j", ".text", dir.file("m.o"), dir.file("m.bin")});
    EXPECT_EQ(cut.status, 0) << cut.output;
    return testsupport::readFile(dir.file("m.bin"));
}

}  // namespace

// Our MBR boot code on a disk in an emulated PC: with an active partition it
// loads that partition's first sector and starts it with the drive in DL and
// DS:SI at the active entry; without one it never gets there.
TEST(BootLoader, StartsTheActivePartitionInQemu) {
    REQUIRE_TOOL("qemu-system-i386");
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("as");
    REQUIRE_TOOL("objcopy");
    testsupport::TempDir dir;
    std::string marker = markerSector(dir);
    ASSERT_EQ(marker.size(), 512u);
    Ref<EmbFile> loader = EmbFile::open("__bootload.mbr.13.com");
    ASSERT_TRUE(loader);
    std::string code(440, '\0');
    ASSERT_EQ(loader->read(code.data(), 440), 440u);

    struct Case {
        const char* table;
        bool reaches;
    } cases[] = {
        {"label: dos\nstart=2048, size=4096, type=c\nstart=8192, size=4096, type=83, bootable\n", true},
        {"label: dos\nstart=2048, size=4096, type=c, bootable\nstart=8192, size=4096, type=83\n", true},
        {"label: dos\nstart=2048, size=4096, type=c\nstart=8192, size=4096, type=83\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        std::string disk = dir.file("disk.img");
        ASSERT_TRUE(testsupport::writeFile(disk, ""));
        ASSERT_TRUE(testsupport::makeSparseFile(disk, 8 << 20));
        ASSERT_EQ(testsupport::runTool({"sfdisk", "-q", disk}, c.table).status, 0);
        ASSERT_TRUE(testsupport::writeAt(disk, 0, code.data(), code.size()));
        // the marker sits in both partitions: whichever is active must be the one started
        ASSERT_TRUE(testsupport::writeAt(disk, 2048ull * 512, marker.data(), marker.size()));
        ASSERT_TRUE(testsupport::writeAt(disk, 8192ull * 512, marker.data(), marker.size()));
        testsupport::ToolResult run = testsupport::runTool(
            {"timeout", c.reaches ? "120" : "4", "qemu-system-i386", "-drive", "file=" + disk + ",format=raw",
             "-serial", "stdio", "-display", "none", "-monitor", "none", "-no-reboot", "-net", "none"});
        if (c.reaches) {
            EXPECT_NE(run.output.find("PARTITION-BOOT-SECTOR-REACHED 80 80"), std::string::npos) << run.output;
            EXPECT_EQ(run.status, 0) << "the machine did not stop by itself";
        } else {
            EXPECT_EQ(run.output.find("PARTITION-BOOT-SECTOR-REACHED"), std::string::npos) << run.output;
        }
    }
}
