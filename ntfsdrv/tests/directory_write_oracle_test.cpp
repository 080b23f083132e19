// Directory trees made, moved and taken apart by the driver, as ntfs-3g's
// tools and sleuthkit see them afterwards.
#include "WriteChecks.h"
#include "platform/system/Stream.h"
#include "platform/textio/StdIO.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Each test starts from an empty 32 MiB volume that the driver itself fills, so no FUSE mount is
// needed.
class DirectoryWrites : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"mkntfs", "ntfsls", "ntfscat", "ntfsfix", "ntfsresize", "fls", "icat"}) REQUIRE_TOOL(t);
        image = dir.file("vol.img");
        ASSERT_TRUE(makeVolume(image, 32, "D"));
    }
    // Also detaches the log when an ASSERT leaves a test early.
    void TearDown() override { Debug::setOut(nullptr); }
    TempDir dir;
    std::string image;
};

// 1 when the directory was made; 0 when the parent cannot be opened or the name is refused.
u32 mkdirIn(const Ref<FileSys>& fs, const std::string& parent, const std::string& name) {
    u32 d = openDir(fs, parent);
    return d ? fs->createPath(d, String::create(name), FileSys::KIND_DIRECTORY) : 0;
}

TEST_F(DirectoryWrites, NestedTreeCreatedMovedAndRemoved) {
    // The 13 bytes fit inside a file record, while the 50000 need clusters, so both ways of
    // storing data are covered.
    const std::string data = pattern(50000, 5), small = "resident text";
    {
        // The inner block ends the mount before the tools read the image.
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        ASSERT_EQ(mkdirIn(fs, "/", "a"), 1u);
        ASSERT_EQ(mkdirIn(fs, "/a", "b"), 1u);
        ASSERT_EQ(mkdirIn(fs, "/a/b", "c"), 1u);
        ASSERT_EQ(mkdirIn(fs, "/", "x"), 1u);
        EXPECT_EQ(mkdirIn(fs, "/a", "b"), 0u);
        // Eight pieces, the last of 1000 bytes; 7000 is no multiple of 4096, so the writes cross
        // cluster boundaries unevenly.
        ASSERT_TRUE(writeFile(fs, "/a/b/c", "deep.bin", data, 7000));
        ASSERT_TRUE(writeFile(fs, "/a/b", "note.txt", small, 100));
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    EXPECT_EQ(ntfscat(image, "/a/b/c/deep.bin"), data);
    expectSleuthkitSees(image, {{"a/b/c/deep.bin", data}, {"a/b/note.txt", small}});
    {
        // A new mount has to find the tree on disk, not in what the first one remembered.
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        // move takes the destination directory, the new name and then the object, so the first
        // call below would put /a/b under its own child c.
        u32 b = openDir(fs, "/a/b");
        u32 x = openDir(fs, "/x");
        u32 c = openDir(fs, "/a/b/c");
        u32 root = openDir(fs, "/");
        ASSERT_TRUE(b && x && c && root);
        // Into its own subtree, onto itself, and the root: refused.
        EXPECT_EQ(fs->move(c, String::create("b"), b), 0u);
        EXPECT_EQ(fs->move(b, String::create("b1"), b), 0u);
        EXPECT_EQ(fs->move(x, String::create("r"), root), 0u);
        // A name the destination holds, and a name with a colon: refused.
        EXPECT_EQ(fs->move(openDir(fs, "/a"), String::create("b"), x), 0u);
        EXPECT_EQ(fs->move(x, String::create("b:2"), b), 0u);
        // The one move that succeeds: /a/b becomes /x/b2 and takes its contents along. The
        // refusals before it must have left the tree unchanged for the later checks to hold.
        ASSERT_EQ(fs->move(x, String::create("b2"), b), 1u);
        // Non-empty directories stay.
        EXPECT_EQ(fs->remove(openDir(fs, "/"), String::create("x")), 0u);
        // Opening /x/b2 by path also shows that the moved directory is found in its new place.
        EXPECT_EQ(fs->remove(openDir(fs, "/x/b2"), String::create("c")), 0u);
        EXPECT_EQ(fs->remove(openDir(fs, "/x/b2"), String::create("nothing")), 0u);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    EXPECT_TRUE(ntfsls(image, "/a").empty());
    EXPECT_EQ(ntfsls(image, "/x"), std::vector<std::string>{"b2"});
    EXPECT_EQ(ntfscat(image, "/x/b2/c/deep.bin"), data);
    expectSleuthkitSees(image, {{"x/b2/c/deep.bin", data}, {"x/b2/note.txt", small}});
    expectSleuthkitMisses(image, {"a/b", "a/b/c/deep.bin"});
    {
        // ".." of the moved directory names its new parent.
        std::string parent = runTool({"ntfsinfo", "-f", "-F", "/x/b2", image}).output;
        EXPECT_NE(parent.find("Parent directory:"), std::string::npos) << parent;
    }
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        // Children go before their parents, since a directory with entries is refused; /a has been
        // empty since the move.
        EXPECT_EQ(fs->remove(openDir(fs, "/x/b2/c"), String::create("deep.bin")), 1u);
        EXPECT_EQ(fs->remove(openDir(fs, "/x/b2"), String::create("c")), 1u);
        EXPECT_EQ(fs->remove(openDir(fs, "/x/b2"), String::create("note.txt")), 1u);
        EXPECT_EQ(fs->remove(openDir(fs, "/x"), String::create("b2")), 1u);
        EXPECT_EQ(fs->remove(openDir(fs, "/"), String::create("x")), 1u);
        EXPECT_EQ(fs->remove(openDir(fs, "/"), String::create("a")), 1u);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    // ntfsls leaves out the system files by default, so an emptied root lists nothing.
    EXPECT_EQ(ntfsls(image, "/"), (std::vector<std::string>{}));
    expectSleuthkitMisses(image, {"x", "a", "x/b2/c/deep.bin"});
}

// Removing a short key of the root whose predecessor is a long name makes
// the root longer than its record can hold.
TEST_F(DirectoryWrites, RemovalThatOverfillsTheRoot) {
    Ref<MemOutStrm> log = MemOutStrm::create();
    std::vector<std::string> shortNames, longNames;
    for (u32 i = 0; i < 400; i++) {
        char s[16];
        snprintf(s, sizeof s, "s%04u", i);
        shortNames.push_back(s);
        // The long name has 245 characters, within the limit of 255, and begins with its short
        // name. The order is thus s0000, s0000zzz..., s0001, and from s0001 on each short name
        // directly follows a long one, which can take its place in a node when it is removed.
        longNames.push_back(std::string(s) + std::string(240, 'z'));
    }
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        ASSERT_EQ(mkdirIn(fs, "/", "d"), 1u);
        u32 d = openDir(fs, "/d");
        for (u32 i = 0; i < 400; i++) {
            ASSERT_EQ(fs->createPath(d, String::create(shortNames[i]), FileSys::KIND_FILE), 1u);
            ASSERT_EQ(fs->createPath(d, String::create(longNames[i]), FileSys::KIND_FILE), 1u);
        }
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
        std::vector<std::string> all = shortNames;
        all.insert(all.end(), longNames.begin(), longNames.end());
        std::sort(all.begin(), all.end());
        // The driver's listing is compared in its own order, but the output of ntfsls is sorted
        // first, so there only the set of names counts.
        EXPECT_EQ(listDir(fs, "/d"), all);
        std::vector<std::string> listed = ntfsls(image, "/d");
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, all);
        StdIOCapture out;
        // Attached only now, so that the message looked for below comes from the removals and not
        // from building the tree.
        Debug::setOut(log);
        for (u32 i = 0; i < 400; i++) ASSERT_EQ(fs->remove(d, String::create(shortNames[i])), 1u) << i;
        // d was opened before the first file was created; its count has to follow 800 creations
        // and 400 removals.
        EXPECT_EQ(fs->entryCount(d), 400u);
        EXPECT_EQ(listDir(fs, "/d"), longNames);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    Debug::setOut(nullptr);
    // Whether a short name sits in the root depends on how the blocks were split, so the message
    // proves that the case was really reached.
    EXPECT_NE(log->text().find("moves into a block of its own"), std::string::npos) << "the case did not arise";
    expectConsistent(image);
    std::vector<std::string> listed = ntfsls(image, "/d");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, longNames);
    // One fls run serves all 800 lookups; its paths have no leading slash.
    std::map<std::string, std::string> seen = flsPaths(image);
    for (const std::string& n : longNames) EXPECT_EQ(seen.count("d/" + n), 1u) << n;
    for (const std::string& n : shortNames) EXPECT_EQ(seen.count("d/" + n), 0u) << n;
}

}  // namespace
