// MbrHelper on disk images made by the real tools: the new disk signature with
// the hives that name it (hivexget, hivexregedit, sfdisk, ntfsfix), the
// boot-sector steps (file, blkid, minfo, fsck.fat, ntfsinfo) and the wipes
// (wipefs, sgdisk, cmp).
#include <gtest/gtest.h>
#include "copycore/mbrhelper/MbrHelper.h"
#include "copycore/mbrhelper/tests/WindowsDisk.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/blockdevsvc/FileBlockDev.h"

using namespace testsupport;
using namespace windowsdisk;

namespace {

const char* const FIXTURE_TOOLS[] = {"hivexsh", "hivexget",   "hivexregedit", "sfdisk",  "mkntfs",
                                     "ntfs-3g", "fusermount", "mkfs.fat",     "ntfscat", "ntfsfix"};

Ref<Medium> drive(const Ref<BlockDev>& dev) { return Ref<Medium>(new Medium(dev, ALL_ONES64, nullptr)); }
Ref<Medium> drive(const std::string& img, bool writable) { return drive(FileBlockDev::create(img, writable)); }
Ref<CopySource> sourceOf(const std::string& img) { return CopySourceDevice::create(drive(img, false)); }

std::string region(const std::string& img, u64 start, u64 sectors) {
    std::string b(sectors * 512, '\0');
    return readAt(img, start * 512, b.data(), b.size()) ? b : "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WindowsDiskSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* t : FIXTURE_TOOLS)
            if (!haveTool(t)) return;
        dir = new TempDir();
        fixtureLog = makeSourceDisk(dir->path());
        fixtureOk = fixtureLog.empty();
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        for (const char* t : FIXTURE_TOOLS) REQUIRE_TOOL(t);
        ASSERT_TRUE(fixtureOk) << fixtureLog;
    }
    static std::string file(const std::string& name) { return dir->file(name); }
    static std::string hive(const std::string& img, const char* path, const char* name) {
        std::string local = file(name);
        testsupport::writeFile(local, ntfsFile(img, TGT_NTFS, NTFS_SECTORS, path, file("vol.part")));
        return local;
    }

    static TempDir* dir;
    static bool fixtureOk;
    static std::string fixtureLog;
};
TempDir* WindowsDiskSteps::dir = nullptr;
bool WindowsDiskSteps::fixtureOk = false;
std::string WindowsDiskSteps::fixtureLog;

MbrHelperOptions signatureStep(bool incomplete = false) {
    MbrHelperOptions o;
    o.changeMBRWinIDAndBCD = 1;
    o.volumesIncomplete = incomplete ? 1 : 0;
    return o;
}
}

// The hives of the copied Windows volume name the target's new signature and
// its partitions' offsets; what belongs to other disks stays.
TEST_F(WindowsDiskSteps, NewSignatureWithMountedDevicesAndBootConfigurationOnMovedPartitions) {
    std::string tgt = file("tgt.img");
    ASSERT_EQ(makeTargetDisk(dir->path(), "tgt.img", false), "");
    MbrHelperOptions r = MbrHelper::process(sourceOf(file("src.img")), drive(tgt, true), signatureStep());
    EXPECT_EQ(r.changeMBRWinIDAndBCD, 1);
    u32 sig = diskSignature(tgt);
    EXPECT_NE(sig, OLD_SIGNATURE);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", sig);
    ToolResult json = runTool({"sfdisk", "--json", tgt});
    EXPECT_TRUE(contains(json.output, std::string("\"id\": \"") + id + "\"")) << json.output;

    std::string system = hive(tgt, "/Windows/System32/config/SYSTEM", "SYSTEM.out");
    EXPECT_EQ(hiveValue(system, "\\MountedDevices", "\\DosDevices\\C:"), mountedDevice(sig, TGT_NTFS * 512));
    EXPECT_EQ(hiveValue(system, "\\MountedDevices", "\\DosDevices\\D:"), mountedDevice(sig, TGT_FAT * 512));
    EXPECT_EQ(hiveValue(system, "\\MountedDevices", "\\DosDevices\\E:"),
              mountedDevice(FOREIGN_SIGNATURE, SRC_NTFS * 512));
    EXPECT_EQ(hiveValue(system, "\\Select", "Current"), "1\n");

    std::string bcd = hive(tgt, "/Boot/BCD", "BCD.out");
    EXPECT_EQ(hiveValue(bcd, elementPath("11000001"), "Element"), deviceElement(sig, TGT_NTFS * 512));
    EXPECT_EQ(hiveValue(bcd, elementPath("21000001"), "Element"), deviceElement(sig, TGT_FAT * 512));
    EXPECT_EQ(hiveValue(bcd, elementPath("31000003"), "Element"), deviceElement(FOREIGN_SIGNATURE, SRC_NTFS * 512));
    for (const std::string& h : {system, bcd}) {
        ToolResult e = runTool({"hivexregedit", "--export", h, "\\"});
        EXPECT_EQ(e.status, 0) << e.output;
        // Every key is still reached: the last one written and a sibling of the patched ones.
        EXPECT_TRUE(contains(e.output, h == bcd ? elementPath("12000004") + "]" : std::string("[\\Select]")))
            << e.output;
    }
    std::string vol = file("vol.part");
    ToolResult fix = runTool({"ntfsfix", "-n", vol});
    EXPECT_EQ(fix.status, 0) << fix.output;
    // The FAT volume is not a Windows volume and stays as copied.
    EXPECT_TRUE(region(tgt, TGT_FAT, FAT_SECTORS) == readFile(file("fat.part")));
}

// A copy that did not finish and a target with other partitions than the
// source: the new signature is written, the volumes stay byte for byte.
TEST_F(WindowsDiskSteps, VolumesStayAfterAnIncompleteCopyAndWhenPartitionsCannotBePaired) {
    struct Case {
        const char* name;
        bool incomplete, third;
        u8 result;
    } cases[] = {{"incomplete", true, false, 1}, {"third partition", false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tgt = file("case.img");
        ASSERT_EQ(makeTargetDisk(dir->path(), "case.img", c.third), "");
        std::string before = region(tgt, TGT_NTFS, NTFS_SECTORS);
        MbrHelperOptions r =
            MbrHelper::process(sourceOf(file("src.img")), drive(tgt, true), signatureStep(c.incomplete));
        EXPECT_EQ(r.changeMBRWinIDAndBCD, c.result);
        EXPECT_NE(diskSignature(tgt), OLD_SIGNATURE);
        EXPECT_NE(diskSignature(tgt), 0x55667788u);
        EXPECT_TRUE(region(tgt, TGT_NTFS, NTFS_SECTORS) == before);
        EXPECT_TRUE(region(tgt, TGT_FAT, FAT_SECTORS) == readFile(file("fat.part")));
    }
}

// A SYSTEM hive that cannot be written back fails the step.
TEST_F(WindowsDiskSteps, AHiveWriteThatFailsFailsTheStep) {
    std::string tgt = file("fault.img");
    ASSERT_EQ(makeTargetDisk(dir->path(), "fault.img", false), "");
    std::string hiveBytes = readFile(file("SYSTEM"));
    ASSERT_EQ(hiveBytes.size() % 512, 0u);
    std::string vol = region(tgt, TGT_NTFS, NTFS_SECTORS);
    size_t at = vol.find(hiveBytes.substr(4096, 512));
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 4096u);
    at -= 4096;
    ASSERT_EQ(vol.compare(at, hiveBytes.size(), hiveBytes), 0) << "hive not contiguous";
    Ref<FaultBlockDev> dev = FaultBlockDev::create(FileBlockDev::create(tgt, true));
    for (u64 s = 0; s < hiveBytes.size() / 512; ++s) dev->failWrite(TGT_NTFS + at / 512 + s);
    MbrHelperOptions r = MbrHelper::process(sourceOf(file("src.img")), drive(dev), signatureStep());
    EXPECT_EQ(r.changeMBRWinIDAndBCD, 0);
    EXPECT_EQ(region(tgt, TGT_NTFS, NTFS_SECTORS).compare(at, hiveBytes.size(), hiveBytes), 0);
}

namespace {
std::string after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return text.substr(at, text.find_first_of(",\n", at) - at);
}

std::string extractTo(const std::string& img, u64 start, u64 sectors, const std::string& out) {
    writeFile(out, region(img, start, sectors));
    return out;
}
}

// Hidden sectors, CHS fields, the LBA jump and new serials on both volumes of
// a target whose partitions moved, seen by file, blkid, minfo and the checkers.
TEST_F(WindowsDiskSteps, BootSectorStepsOnNtfsAndFatVolumes) {
    for (const char* t : {"file", "blkid", "minfo", "fsck.fat", "ntfsinfo"}) REQUIRE_TOOL(t);
    std::string tgt = file("boot.img");
    ASSERT_EQ(makeTargetDisk(dir->path(), "boot.img", false), "");
    const u8 jump[4] = {0x0F, 0x82, 0x3A, 0x00};
    ASSERT_TRUE(writeAt(tgt, TGT_FAT * 512 + 0xD9, jump, 4));
    std::string ntfsBefore = region(tgt, TGT_NTFS, 1);
    std::string ntfsSerial = runTool({"blkid", "-p", "-o", "value", "-s", "UUID",
                                      extractTo(tgt, TGT_NTFS, NTFS_SECTORS, file("bs_ntfs0.part"))})
                                 .output;
    std::string fatSerial = after(runTool({"minfo", "-i", file("fat.part"), "::"}).output, "serial number: ");
    ASSERT_FALSE(ntfsSerial.empty());
    ASSERT_FALSE(fatSerial.empty());

    MbrHelperOptions o;
    o.adjustBSOffset = o.adjustBSCHS = o.patchLBA = o.changeTargetVolumeID = 1;
    o.chsIndex = 3;
    o.cylinders[3] = 80;
    o.heads[3] = 16;
    o.sectorsPerTrack[3] = 32;
    MbrHelperOptions r = MbrHelper::process(sourceOf(file("src.img")), drive(tgt, true), o);
    EXPECT_EQ(r.adjustBSOffset, 1);
    EXPECT_EQ(r.adjustBSCHS, 1);
    EXPECT_EQ(r.patchLBA, 1);
    EXPECT_EQ(r.changeTargetVolumeID, 1);

    std::string ntfs = extractTo(tgt, TGT_NTFS, NTFS_SECTORS, file("bs_ntfs.part"));
    std::string f = runTool({"file", "-s", ntfs}).output;
    EXPECT_EQ(after(f, "hidden sectors "), "2048") << f;
    EXPECT_EQ(after(f, "sectors/track "), "32") << f;
    EXPECT_EQ(after(f, "heads "), "16") << f;
    std::string serial = runTool({"blkid", "-p", "-o", "value", "-s", "UUID", ntfs}).output;
    EXPECT_FALSE(serial.empty());
    EXPECT_NE(serial, ntfsSerial);
    // The NTFS boot code has no such jump: only the geometry fields changed.
    std::string ntfsAfter = region(tgt, TGT_NTFS, 1);
    EXPECT_EQ(ntfsAfter.compare(0xD9, 4, ntfsBefore, 0xD9, 4), 0);
    ToolResult info = runTool({"ntfsinfo", "-m", ntfs});
    EXPECT_EQ(info.status, 0) << info.output;
    ToolResult fix = runTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(fix.status, 0) << fix.output;

    std::string fat = extractTo(tgt, TGT_FAT, FAT_SECTORS, file("bs_fat.part"));
    std::string m = runTool({"minfo", "-i", fat, "::"}).output;
    EXPECT_EQ(after(m, "hidden sectors: "), "20480") << m;
    EXPECT_EQ(after(m, "sectors per track: "), "32") << m;
    EXPECT_EQ(after(m, "heads: "), "16") << m;
    EXPECT_NE(after(m, "serial number: "), fatSerial) << m;
    std::string fatBoot = region(tgt, TGT_FAT, 1);
    EXPECT_EQ(fatBoot.substr(0xD9, 4), std::string(4, '\x90'));
    ToolResult fsck = runTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// Wiping a drive leaves neither a table nor a file system for the tools to
// find, on an MBR and on a GPT drive; removeMediaDirect zeroes block 3 only.
// Partitions are those that discovery lists: of a GPT drive only the
// protective entry, so volumes inside GPT partitions are not looked at here.
TEST_F(WindowsDiskSteps, WipedDrivesShowNoStructures) {
    for (const char* t : {"wipefs", "sgdisk", "cmp"}) REQUIRE_TOOL(t);
    std::string mbr = file("wipe_mbr.img");
    ASSERT_EQ(makeTargetDisk(dir->path(), "wipe_mbr.img", false), "");
    std::string gpt = file("wipe_gpt.img");
    ToolResult made = sh("set -e; truncate -s 16M '" + gpt + "'; sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+4M '" + gpt +
                         "' >/dev/null; mkfs.fat -F 16 -s 1 --offset 2048 '" + gpt + "' 8192 >/dev/null 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_FALSE(runTool({"wipefs", gpt}).output.empty());
    struct Case {
        std::string img;
        u64 start, sectors;
    } cases[] = {{mbr, TGT_NTFS, NTFS_SECTORS}, {mbr, TGT_FAT, FAT_SECTORS}, {gpt, 0, 1}};
    MbrHelper::annihilateDiskStructures(drive(mbr, true));
    MbrHelper::annihilateDiskStructures(drive(gpt, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.img + " at " + std::to_string(c.start));
        ToolResult disk = runTool({"wipefs", c.img});
        EXPECT_EQ(disk.status, 0);
        EXPECT_EQ(disk.output, "") << disk.output;
        ToolResult part = runTool({"wipefs", extractTo(c.img, c.start, c.sectors, file("wiped.part"))});
        EXPECT_EQ(part.output, "") << part.output;
    }
    // Nor does the copy of the NTFS boot sector at the volume's sector count.
    std::string ntfsCopy = region(mbr, TGT_NTFS + NTFS_SECTORS - 1, 1);
    EXPECT_EQ(ntfsCopy, std::string(512, '\0'));
    ToolResult v = runTool({"sgdisk", "-v", gpt});
    EXPECT_TRUE(contains(v.output, "Creating new GPT entries")) << v.output;

    std::string copy = file("direct.img");
    std::string original(64 * 512, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = char(0x40 + i % 61);
    ASSERT_TRUE(writeFile(copy, original));
    EXPECT_FALSE(MbrHelper::removeMediaDirect(Ref<Medium>(new Medium(FileBlockDev::create(copy, true), 8, nullptr))));
    EXPECT_EQ(readFile(copy), original);
    EXPECT_TRUE(MbrHelper::removeMediaDirect(drive(copy, true)));
    ToolResult diff = runTool({"cmp", "-l", writeFile(file("orig.img"), original) ? file("orig.img") : "", copy});
    // cmp counts bytes from 1: block 3 is bytes 1537 to 2048, each now zero.
    u64 n = 0;
    for (size_t at = 0; at < diff.output.size(); ++n) {
        char* end = nullptr;
        u64 byte = std::strtoull(diff.output.c_str() + at, &end, 10);
        u64 now = std::strtoull(end, &end, 8);
        now = std::strtoull(end, nullptr, 8);
        EXPECT_TRUE(byte >= 1537 && byte <= 2048) << byte;
        EXPECT_EQ(now, 0u) << byte;
        size_t lf = diff.output.find('\n', at);
        at = lf == std::string::npos ? diff.output.size() : lf + 1;
    }
    EXPECT_EQ(n, 512u);
}
