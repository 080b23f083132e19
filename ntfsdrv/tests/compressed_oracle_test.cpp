// Compressed files written in place keep their compressed size right;
// compressed data in units we do not handle and encrypted files are refused.
#include <sstream>
#include "WriteChecks.h"
#include "ntfsdrv/NtfsBootSector.h"
#include "ntfsdrv/RecordHeader.h"
#include "platform/system/Mem.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

const char* FILL_SCRIPT = R"(set -e
cd "$1"
mkdir C
python3 - <<'PY'
import os
os.setxattr('C', 'system.ntfs_attrib_be', bytes([0, 0, 8, 0]))
open('C/z.bin', 'wb').write(b'abcdefgh' * 20000 + bytes(range(256)) * 300)
open('plain.bin', 'wb').write(bytes(range(256)) * 100)
open('secret.bin', 'wb').write(b'not really encrypted' * 500)
PY
)";

// The number behind a label in ntfsinfo's output; 0 when it is not there.
u64 numberAfter(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + label.size(), nullptr, 10);
}

// The record number of a path, as ntfsinfo names it.
u64 recordOf(const std::string& image, const std::string& path) {
    return numberAfter(runTool({"ntfsinfo", "-f", "-F", path, image}).output, "Dumping Inode ");
}

// Changes a 16-bit field of the unnamed $DATA header in the file's record on
// disk ($MFT of a fresh volume is contiguous): value = (value & keep) | set.
bool patchData(const std::string& image, const std::string& path, u32 field, u16 keep, u16 set) {
    u64 record = recordOf(image, path);
    u8 boot[512];
    if (record == 0) return false;
    if (!testsupport::readAt(image, 0, boot, sizeof boot)) return false;
    NtfsBootSector b = NtfsBootSector::read(boot, sizeof boot);
    u64 at = b.mftCluster * b.clusterSize() + record * 1024;
    std::vector<u8> r(1024);
    if (!testsupport::readAt(image, at, r.data(), r.size()) || !RecordHeader::isFileRecord(r.data(), 1024))
        return false;
    for (u32 pos = getLE16(&r[RecordHeader::FIRST_ATTRIBUTE]); pos + 0x24 < 510;) {
        u32 type = getLE32(&r[pos]), len = getLE32(&r[pos + 4]);
        if (type == 0xFFFFFFFF || len == 0) return false;
        if (type == 0x80 && r[pos + 9] == 0) {
            u16 v = u16((getLE16(&r[pos + field]) & keep) | set);
            return testsupport::writeAt(image, at + pos + field, &v, 2);
        }
        pos += len;
    }
    return false;
}

// Compressed size and the clusters of the runs, from ntfsinfo.
void compressedFacts(const std::string& image, const std::string& path, u64& compressed, u64& heldBytes) {
    std::string out = runTool({"ntfsinfo", "-v", "-f", "-F", path, image}).output;
    compressed = numberAfter(out, "Compressed size:\t ");
    // Run lines: VCN, LCN (or <HOLE>) and length, in hex.
    u64 clusters = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string vcn, lcn, length, more;
        if (!(words >> vcn >> lcn >> length) || (words >> more)) continue;
        if (vcn.rfind("0x", 0) == 0 && lcn.rfind("0x", 0) == 0 && length.rfind("0x", 0) == 0)
            clusters += std::stoull(length, nullptr, 16);
    }
    heldBytes = clusters * 4096;
}

// The file opens, but its data is neither read nor, on a writable mount,
// written; the mount and the handle are left for further checks.
void expectDataRefused(const std::string& image, const std::string& path, bool writable, Ref<FileSys>& fs, u32& h) {
    fs = mountImage(image, writable);
    ASSERT_TRUE(fs);
    h = fs->openPath(String::create(path), FileSys::KIND_FILE, writable);
    ASSERT_NE(h, 0u);
    char buf[16];
    EXPECT_EQ(fs->read(h, buf, 0, 16), 0u);
    if (writable) { EXPECT_EQ(fs->write(h, "x", 0, 1), 0u); }
}

class CompressedFiles : public FilledVolumeTest {
protected:
    void SetUp() override {
        fill({"mkntfs", "ntfscat", "ntfsinfo", "ntfsfix", "ntfsresize"}, "C", "compression", FILL_SCRIPT);
    }
};

TEST_F(CompressedFiles, WritesInPlaceKeepTheCompressedSizeRight) {
    std::string expected = ntfscat(image, "/C/z.bin");
    ASSERT_EQ(expected.size(), 160000u + 76800u);
    u64 before, held;
    compressedFacts(image, "/C/z.bin", before, held);
    ASSERT_GT(before, 0u);
    ASSERT_EQ(before, held);
    // Random bytes into the compressible first unit, and zeros into a unit
    // of random-looking bytes: units grow and shrink.
    std::string noise = pattern(30000, 7), zeros(65536, '\0');
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        std::string got;
        ASSERT_TRUE(readWhole(fs, "/C/z.bin", got));
        EXPECT_TRUE(got == expected);
        u32 h = fs->openPath(String::create("/C/z.bin"), FileSys::KIND_FILE, true);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(fs->write(h, noise.data(), 1000, u32(noise.size())), noise.size());
        ASSERT_EQ(fs->write(h, zeros.data(), 163840, u32(zeros.size())), zeros.size());
        fs->close(h);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expected.replace(1000, noise.size(), noise);
    expected.replace(163840, zeros.size(), zeros);
    expectConsistent(image);
    EXPECT_TRUE(ntfscat(image, "/C/z.bin") == expected);
    u64 after;
    compressedFacts(image, "/C/z.bin", after, held);
    EXPECT_EQ(after, held);
    EXPECT_NE(after, before);
}

TEST_F(CompressedFiles, UnitsOtherThanSixteenClustersAreRefused) {
    ASSERT_TRUE(patchData(image, "/C/z.bin", 0x22, 0, 5));
    Ref<FileSys> fs;
    u32 h = 0;
    expectDataRefused(image, "/C/z.bin", true, fs, h);
}

TEST_F(CompressedFiles, CompressedDataInClustersAbove4KiBIsRefused) {
    std::string big = dir.file("big.img");
    ASSERT_TRUE(makeFilledVolume(big, dir.file("m2"), 32, "B", "", FILL_SCRIPT, {"-c", "8192"}));
    // ntfs-3g compresses nothing at this cluster size: the flag is set by hand.
    ASSERT_TRUE(patchData(big, "/plain.bin", 0x0C, 0xFFFF, 0x0001));
    ASSERT_TRUE(patchData(big, "/plain.bin", 0x22, 0, 4));
    Ref<FileSys> fs;
    u32 h = 0;
    expectDataRefused(big, "/plain.bin", false, fs, h);
}

TEST_F(CompressedFiles, EncryptedFilesAreNeitherReadNorWritten) {
    ASSERT_TRUE(patchData(image, "/secret.bin", 0x0C, 0xFFFF, 0x4000));
    Ref<FileSys> fs;
    u32 h = 0;
    expectDataRefused(image, "/secret.bin", true, fs, h);
    ASSERT_TRUE(fs && h);
    EXPECT_EQ(fs->setSize(h, 10), 0u);
    Ref<ExtentIter> runs = fs->extents(h);
    EXPECT_TRUE(!runs || !runs->next(2));
    fs->close(h);
    // A plain file beside it is served as ever.
    std::string got;
    ASSERT_TRUE(readWhole(fs, "/plain.bin", got));
    EXPECT_EQ(got.size(), 25600u);
}

}  // namespace
