// Partition and drive copies through the headless window in the "#id"
// language, on fixture disks made with sfdisk, mkfs.fat and mtools, checked
// afterwards by fsck.fat, mdir and sfdisk: a partition copied onto a larger
// one with the resize dialog's spread choice and with sizes set by hand, and
// the boot-record options with a geometry of the user's in the target's
// partition entries.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "duplora/app/tests/WindowScript.h"

using namespace windowscript;

namespace {
constexpr u64 PART_START = 2048;
constexpr u64 SECTORS_PER_MIB = 2048;

// The partition copy's walk up to the resize dialog: the first disk's FAT
// volume (C:) as the source, the second disk's one partition as the target,
// LeanCopy switched on on the options page.
std::string partitionCopyToResize() {
    return std::string(START) + "click 70 290\nclick 290 290\n" + TO_PAGE_1 +
           "click 150 231\nclicktext #2\nwaitfor #9 60000\nclick 150 275\nclicktext #2\nwaitfor #10 60000\n"
           "click 51 298\nclicktext #2\nwaitfor #550 60000\n";
}

// The size in MiB that the resize dialog's info box shows for the chosen column.
int shownMiB(const std::string& dump) {
    size_t dialog = dump.find("Frame \"#539\"");
    size_t unit = dialog == std::string::npos ? dialog : dump.find(" MB\"", dialog);
    if (unit == std::string::npos) return -1;
    size_t start = dump.rfind('"', unit);
    return std::atoi(dump.substr(start + 1, unit - start - 1).c_str());
}
}  // namespace

// The volume grows to the size the dialog gives it, spread over the whole
// target or set by hand with the layout bar's keys: the recommended boot
// fixes bring the table entry to that size in whole MiB, the volume is
// clean and holds what the source holds.
TEST(WizardPartitionJourney, PartitionOntoALargerOneGrowsToTheResizeDialogsSize) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdir", "fsck.fat"}) REQUIRE_TOOL(tool);
    struct Case {
        const char* what;
        std::string keys;  // in the dialog, before OK
    } cases[] = {
        {"spread", ""},
        {"by hand", "clicktext #551\nclick 150 220\n" +
                        [] {
                            std::string k;
                            for (int i = 0; i < 40; ++i) k += "key KPMinus\n";
                            return k;
                        }()},
    };
    for (const Case& c : cases) {
        Disks disks;
        ASSERT_TRUE(disks.ok) << disks.log;
        std::string data = disks.dir.file("data");
        ASSERT_TRUE(writeFile(data, randomBytes(300000, 7)));
        u64 offset = PART_START * 512;
        std::string volume = disks.first + "@@" + std::to_string(offset);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"mcopy", "-i", volume, data, "::/one.bin"},
                                                   {"mmd", "-i", volume, "::/DIR"},
                                                   {"mcopy", "-i", volume, data, "::/DIR/two.bin"}}) {
            ToolResult r = runTool(args);
            ASSERT_EQ(r.status, 0) << r.output;
        }
        std::string listing = fatListing(disks.first, offset);
        auto source = sfdiskEntry(disks.first, 1);
        auto before = sfdiskEntry(disks.second, 1);
        std::string dialog = disks.dir.file("resize.txt");
        WindowRun r = runWindow(disks.dir, disks.drives(),
                                partitionCopyToResize() + c.keys + "dump " + dialog +
                                    "\nclicktext #552\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\n"
                                    "clicktext #110\nwaitfor #74 150000\nclicktext #272\nwaitfor #159 60000\n");
        ASSERT_EQ(r.result.status, 0) << c.what << ":\n" << r.result.output;
        EXPECT_EQ(optionValue(r.logText, 30), "1") << c.what;
        int mib = shownMiB(readFile(dialog));
        ASSERT_GT(mib, 0) << c.what << ":\n" << readFile(dialog);
        // spreading gives the one partition the whole target less the table's overheads
        if (std::string(c.what) == "spread") EXPECT_EQ(u64(mib), (before.second - 2 * 63) / SECTORS_PER_MIB);
        else EXPECT_LT(u64(mib), (before.second - 2 * 63) / SECTORS_PER_MIB);
        auto after = sfdiskEntry(disks.second, 1);
        EXPECT_EQ(after.first, before.first) << c.what;
        EXPECT_EQ(after.second, u64(mib) * SECTORS_PER_MIB) << c.what;
        EXPECT_GT(after.second, source.second) << c.what;
        ToolResult fsck = fsckFat(disks.dir, disks.second, after.first, after.second);
        EXPECT_EQ(fsck.status, 0) << c.what << ":\n" << fsck.output;
        EXPECT_EQ(fatListing(disks.second, after.first * 512), listing) << c.what;
        ToolResult info = runTool({"minfo", "-i", disks.second + "@@" + std::to_string(after.first * 512), "::"});
        EXPECT_NE(info.output.find("big size: " + std::to_string(after.second) + " sectors"), std::string::npos)
            << c.what << ":\n"
            << info.output;
    }
}

// The boot-record options after a drive copy, with the User geometry typed
// in and the table's CHS step chosen: every entry of the target holds the
// source's type and LBA fields and the CHS values of that geometry, capped
// at cylinder 1023 where the second geometry puts the end of the disk.
TEST(WizardPartitionJourney, UserGeometryOfTheBootRecordOptionsReachesThePartitionEntries) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    struct Geometry {
        u32 cylinders, heads, sectors;
    } geometries[] = {{246, 13, 41}, {2048, 2, 32}};
    for (const Geometry& g : geometries) {
        std::string which =
            std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" + std::to_string(g.sectors);
        Disks disks;
        ASSERT_TRUE(disks.ok) << disks.log;
        // each field emptied and typed anew: C, H and S in the dialog's row
        std::string retype;
        for (const auto& [x, value] : {std::pair<int, u32>{247, g.cylinders}, {302, g.heads}, {346, g.sectors}})
            retype += "click " + std::to_string(x) +
                      " 200\nkey End Backspace Backspace Backspace Backspace Backspace\ntype " + std::to_string(value) +
                      "\n";
        std::string dialog = disks.dir.file("mbr.txt");
        WindowRun r = runWindow(disks.dir, disks.drives(),
                                driveCopyToOptions() + START_FROM_OPTIONS + "waitfor #74 150000\nclicktext #273\n" +
                                    "waitfor #252 60000\nclicktext User\n" + retype + "clicktext #252\ndump " + dialog +
                                    "\nclicktext #245\nwaitfor #159 60000\n");
        ASSERT_EQ(r.result.status, 0) << which << ":\n" << r.result.output;
        for (u32 v : {g.cylinders, g.heads, g.sectors})
            EXPECT_TRUE(shows(readFile(dialog), std::to_string(v))) << which << "\n" << readFile(dialog);
        // CHS of an LBA; beyond cylinder 1023 an entry keeps the largest values
        auto chs = [&](u32 lba) {
            u32 c = lba / (g.heads * g.sectors), h = lba / g.sectors % g.heads, s = lba % g.sectors + 1;
            if (c > 1023) c = 1023, h = g.heads - 1, s = g.sectors;
            return std::string{char(h), char(s | ((c >> 2) & 0xC0)), char(c & 0xFF)};
        };
        for (u32 i = 0; i < 2; ++i) {
            u8 source[16], target[16];
            ASSERT_TRUE(readAt(disks.first, 0x1BE + 16 * i, source, 16));
            ASSERT_TRUE(readAt(disks.second, 0x1BE + 16 * i, target, 16));
            u32 start = source[8] | source[9] << 8 | source[10] << 16 | u32(source[11]) << 24;
            u32 count = source[12] | source[13] << 8 | source[14] << 16 | u32(source[15]) << 24;
            ASSERT_GT(count, 0u) << which << " entry " << i;
            std::string expected = std::string(1, char(source[0])) + chs(start) + char(source[4]) +
                                   chs(start + count - 1) + std::string(reinterpret_cast<char*>(source + 8), 8);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(target), 16), expected) << which << " entry " << i;
        }
    }
}
