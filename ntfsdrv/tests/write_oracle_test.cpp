// What the driver writes, ntfs-3g's tools and sleuthkit find consistent and
// read back.
#include "WriteChecks.h"
#include "ntfsdrv/NtfsBootSector.h"
#include "ntfsdrv/RecordHeader.h"
#include "platform/system/Mem.h"
#include "platform/textio/StdIO.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Every test starts from a newly formatted volume, so none depends on what another has written.
class WriteOracle : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("mkntfs");
        REQUIRE_TOOL("ntfscat");
        REQUIRE_TOOL("ntfsfix");
        REQUIRE_TOOL("ntfsresize");
        REQUIRE_TOOL("ntfsinfo");
        REQUIRE_TOOL("fls");
        REQUIRE_TOOL("icat");
        image = dir.file("vol.img");
        ASSERT_TRUE(makeVolume(image, 32, "W"));
    }
    TempDir dir;
    std::string image;
};

TEST_F(WriteOracle, FilesOfEverySizeReadBackAsWritten) {
    // The small sizes lie around what can be stored inside a file's own MFT record; 4095, 4096 and
    // 4097 sit just below, on and just above a 4096-byte boundary; 0 has no data at all.
    const std::vector<size_t> sizes = {0, 1, 700, 900, 4095, 4096, 4097, 1u << 20};
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        for (size_t i = 0; i < sizes.size(); i++) {
            // Size and index fix the bytes, so the checks after the unmount build the expected
            // content again instead of keeping it. The same index must be used as the seed there.
            std::string data = pattern(sizes[i], u32(i));
            ASSERT_TRUE(writeFile(fs, "/", "f" + std::to_string(sizes[i]), data, i % 2 ? 1000 : 1u << 20)) << sizes[i];
        }
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < sizes.size(); i++) files["f" + std::to_string(sizes[i])] = pattern(sizes[i], u32(i));
    expectSleuthkitSees(image, files);
    for (size_t i = 0; i < sizes.size(); i++) {
        std::string name = "/f" + std::to_string(sizes[i]);
        EXPECT_EQ(ntfscat(image, name), pattern(sizes[i], u32(i))) << name;
        std::string info = runTool({"ntfsinfo", "-f", "-F", name, image}).output;
        // The empty file is left out because a "0" turns up somewhere in nearly any dump and would
        // prove nothing.
        if (sizes[i]) { EXPECT_NE(info.find(std::to_string(sizes[i])), std::string::npos) << info; }
    }
}

// The root directory's record written three times: each write carries the
// next update sequence number, so that a torn write of it shows.
TEST_F(WriteOracle, EachWriteOfARecordCarriesTheNextUpdateSequenceNumber) {
    u8 boot[512];
    ASSERT_TRUE(testsupport::readAt(image, 0, boot, sizeof boot));
    NtfsBootSector b = NtfsBootSector::read(boot, sizeof boot);
    // The root directory is record 5 of the MFT. With an MFT at cluster 4, clusters of 4096 and
    // records of 1024 bytes, it lies at 16384 + 5120 = 21504. This holds while the first six
    // records are contiguous.
    u64 root = b.mftCluster * b.clusterSize() + 5 * u64(b.mftRecordSize());
    // Reads the number straight from the image, past the driver: the header gives the offset of
    // the update sequence array, whose first 16-bit word is the number. A failed read gives -1,
    // which no 16-bit value can equal.
    auto usn = [&]() {
        u8 head[RecordHeader::SIZE + 2];
        if (!testsupport::readAt(image, root, head, sizeof head)) return -1;
        return int(getLE16(head + getLE16(head + RecordHeader::USA_OFFSET)));
    };
    int first = usn();
    ASSERT_GE(first, 0);
    Ref<FileSys> fs = mountImage(image, true);
    ASSERT_TRUE(fs);
    u32 d = openDir(fs, "/");
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(fs->createPath(d, String::create("u" + std::to_string(i)), FileSys::KIND_FILE), 1u);
        // Creating a name changes the root's index, and the flush brings that change to the image,
        // where usn() looks. Expecting exactly first + i also catches a record written twice in
        // one flush.
        ASSERT_TRUE(fs->flush(FileSys::VOLUME));
        EXPECT_EQ(usn(), first + i) << i;
    }
    // Ends the mount before the consistency check opens the image.
    fs = nullptr;
    expectConsistent(image);
}

TEST_F(WriteOracle, ThousandsOfNamesInsertedAndRemovedInRandomOrder) {
    // The fixed seed gives the same names and the same orders on every run, so a failure can be
    // repeated.
    std::mt19937 g(7);
    std::vector<std::string> names;
    for (u32 i = 0; i < 3000; i++) {
        // Lengths run from 1 to 255, the longest name NTFS allows, so index entries differ widely
        // in size.
        u32 len = 1 + g() % 255;
        std::string n = std::to_string(i) + "_";
        while (n.size() < len) n.push_back(char('a' + g() % 26));
        // Never cuts into the number and its underscore, which keep the names unique. For i = 1234
        // and len = 3 the limit becomes 5 and the name "1234_"; cut to "123" it could collide with
        // another.
        names.push_back(n.substr(0, std::max<size_t>(len, std::to_string(i).size() + 1)));
    }
    // Out of numeric order, the names land all over the index instead of following one another.
    std::shuffle(names.begin(), names.end(), g);
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        u32 root = fs->openPath(String::create("/"), FileSys::KIND_DIRECTORY, true);
        ASSERT_EQ(fs->createPath(root, String::create("dir"), FileSys::KIND_DIRECTORY), 1u);
        u32 d = fs->openPath(String::create("/dir"), FileSys::KIND_DIRECTORY, true);
        for (const std::string& n : names) ASSERT_EQ(fs->createPath(d, String::create(n), FileSys::KIND_FILE), 1u) << n;
        EXPECT_EQ(fs->entryCount(d), 3000u);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    std::vector<std::string> listed = ntfsls(image, "/dir");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::sort(listed.begin(), listed.end());
    // Both sides are sorted because the listing follows the index and names the creation order.
    // Comparing whole lists also finds names that are missing, extra or listed twice.
    EXPECT_EQ(listed, sorted);
    // Starts a tool for every 300th name only, ten in all; the two listings cover the rest.
    for (size_t i = 0; i < names.size(); i += 300)
        EXPECT_EQ(runTool({"ntfscat", "-f", image, "/dir/" + names[i]}).status, 0) << names[i];
    std::map<std::string, std::string> listedBySleuthkit = flsPaths(image);
    for (const std::string& n : names) EXPECT_EQ(listedBySleuthkit.count("dir/" + n), 1u) << n;
    std::shuffle(names.begin(), names.end(), g);
    {
        // Removal starts from a new mount, so it works on the index as it was stored and not on
        // anything kept from the creation.
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        u32 d = fs->openPath(String::create("/dir"), FileSys::KIND_DIRECTORY, true);
        for (size_t i = 0; i < names.size(); i++) {
            ASSERT_EQ(fs->remove(d, String::create(names[i])), 1u) << names[i];
            // Writes out the half-emptied index after 1501 removals, so the remaining ones have to
            // go on from a state already flushed.
            if (i == 1500) { EXPECT_TRUE(fs->flush(FileSys::VOLUME)); }
        }
        EXPECT_EQ(fs->entryCount(d), 0u);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    // Every index block that the removals emptied is free again in the index's bitmap.
    testsupport::ToolResult bitmap = runTool({"ntfscat", "-f", "-a", "0xB0", "-n", "$I30", image, "/dir"});
    // Must come before the bitmap check: a tool that failed might print nothing, and an empty
    // output holds no nonzero byte either.
    ASSERT_EQ(bitmap.status, 0);
    EXPECT_EQ(bitmap.output.find_first_not_of('\0'), std::string::npos);
    EXPECT_TRUE(ntfsls(image, "/dir").empty());
    // rfind with position 0 can match only at the start of the path, so a "dir/" deeper down
    // doesn't count.
    for (const auto& [path, addr] : flsPaths(image)) EXPECT_NE(path.rfind("dir/", 0), 0u) << path << " " << addr;
}

}  // namespace

namespace {

// The handle of a removed file reaches nothing, also once its record and
// its path belong to a new file.
TEST_F(WriteOracle, HandleOfARemovedFileReachesNoOtherFile) {
    const std::string second = "the new file's bytes";
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        ASSERT_TRUE(writeFile(fs, "/", "old.txt", "old content", 100));
        // Stays open across the removal. Every call through it below must answer its failure value
        // while the new file exists under the same path.
        u32 old = fs->openPath(String::create("/old.txt"), FileSys::KIND_FILE, true);
        ASSERT_NE(old, 0u);
        u32 root = openDir(fs, "/");
        ASSERT_EQ(fs->remove(root, String::create("old.txt")), 1u);
        ASSERT_TRUE(writeFile(fs, "/", "old.txt", second, 100));
        u32 fresh = fs->openPath(String::create("/old.txt"), FileSys::KIND_FILE, true);
        ASSERT_NE(fresh, 0u);
        // The old handle isn't closed yet, so its number must not be given to the new file.
        EXPECT_NE(fresh, old);
        char buf[64] = {};
        EXPECT_EQ(fs->kind(old), 0u);
        EXPECT_EQ(fs->read(old, buf, 0, 5), 0u);
        // If this reached the new file, its first five bytes would become "XXXXX", and the setSize
        // below would cut it to one byte. Both would show in the read through fresh.
        EXPECT_EQ(fs->write(old, "XXXXX", 0, 5), 0u);
        EXPECT_EQ(fs->setSize(old, 1), 0u);
        bool on = true;
        EXPECT_EQ(fs->setAttribute(old, String::create("hidden"), &on, 1), 0xFFFFFFFFu);
        // Closing the dead handle must not close the new one, which is why fresh is read only
        // afterwards.
        fs->close(old);
        ASSERT_EQ(fs->read(fresh, buf, 0, u32(second.size())), second.size());
        EXPECT_EQ(std::string(buf, second.size()), second);
        fs->close(fresh);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    EXPECT_EQ(ntfscat(image, "/old.txt"), second);
}

}  // namespace
