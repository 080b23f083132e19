// Writes that touch the volume's own bookkeeping: the MFT growing into a
// second extent, compressed data, file attribute flags, and the refusal to
// write to a hibernated volume.
#include "WriteChecks.h"
#include "platform/textio/StdIO.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Each test gets its own temporary directory and image path. SetUp only names the image and
// doesn't format it, so every test calls makeVolume with the size it needs before anything else
// touches the path.
class VolumeWrites : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t :
             {"mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsinfo", "ntfsfix", "ntfsresize", "fls", "icat"})
            REQUIRE_TOOL(t);
        image = dir.file("vol.img");
    }
    // Runs of the first $DATA of a record, as ntfsinfo shows them.
    u32 dataRuns(u32 record) {
        // Works on the printed text: it cuts the piece from the first $DATA's "Runlist:" to the
        // next attribute, or to the end when none follows, drops the heading line, and counts
        // lines until the first without "0x". A record without $DATA gives 0.
        std::string info = runTool({"ntfsinfo", "-f", "-v", "-i", std::to_string(record), image}).output;
        size_t at = info.find("Dumping attribute $DATA");
        if (at == std::string::npos) return 0;
        size_t from = info.find("Runlist:", at), to = info.find("Dumping attribute", at + 1);
        u32 runs = 0;
        std::istringstream in(info.substr(from, to == std::string::npos ? std::string::npos : to - from));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line) && line.find("0x") != std::string::npos) runs++;
        return runs;
    }
    TempDir dir;
    std::string image;
};

TEST_F(VolumeWrites, MftGrowsPastItsFirstExtent) {
    ASSERT_TRUE(makeVolume(image, 16, "M"));
    // Record 0 is the MFT's own record. It has to start with a single run, otherwise the check for
    // more than one run at the end would prove nothing about growth.
    ASSERT_EQ(dataRuns(0), 1u);
    std::vector<std::string> names;
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        // Only the clusters of "spare" stay free: the MFT must grow there.
        ASSERT_TRUE(writeFile(fs, "/", "spare", pattern(256 << 10, 1), 1 << 20));
        // The order matters: "spare" already holds its 256 KiB when "fill" starts to grow, so
        // "fill" can take everything except those clusters.
        ASSERT_EQ(fs->createPath(openDir(fs, "/"), String::create("fill"), FileSys::KIND_FILE), 1u);
        u32 h = fs->openPath(String::create("/fill"), FileSys::KIND_FILE, true);
        u64 size = 0;
        // Grows in 1 MiB steps until setSize no longer answers the size asked for, then in
        // 4096-byte steps for the rest. With 2.5 MiB free, two large steps succeed and 128 small
        // ones follow. size always keeps the last value that was granted.
        for (u64 step : {u64(1) << 20, u64(4096)})
            while (fs->setSize(h, size + step) == size + step) size += step;
        fs->close(h);
        EXPECT_EQ(fs->capacity(FileSys::VOLUME), fs->size(FileSys::VOLUME));
        // Gives back the only free space. At 1024 bytes a record, 150 new files need 150 KiB of
        // MFT, and late.bin adds 40000 bytes, which together still fit into the 256 KiB.
        ASSERT_EQ(fs->remove(openDir(fs, "/"), String::create("spare")), 1u);
        u32 root = openDir(fs, "/");
        for (u32 i = 0; i < 150; i++) {
            names.push_back("n" + std::to_string(i));
            ASSERT_EQ(fs->createPath(root, String::create(names.back()), FileSys::KIND_FILE), 1u) << i;
        }
        // 40000 bytes are too many to sit inside an MFT record, so this file needs clusters of its
        // own next to the ones the MFT has just taken.
        ASSERT_TRUE(writeFile(fs, "/", "late.bin", pattern(40000, 2), 40000));
        // Flushed before fs goes out of scope at the end of the block, because the tools below
        // read the image file itself and not the driver's state.
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    EXPECT_GT(dataRuns(0), 1u);
    expectConsistent(image);
    std::vector<std::string> listed = ntfsls(image, "/");
    for (const std::string& n : names) EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
    EXPECT_EQ(ntfscat(image, "/late.bin"), pattern(40000, 2));
    // n0 and n149 are the first and the last of the 150 files created, so the check reaches both
    // ends of the new records, along with a file that has data.
    expectSleuthkitSees(image, {{"late.bin", pattern(40000, 2)}, {"n149", ""}, {"n0", ""}});
    // Our own mount finds the records in the new extent again.
    Ref<FileSys> fs = mountImage(image, false);
    ASSERT_TRUE(fs);
    for (const std::string& n : names)
        EXPECT_NE(fs->openPath(String::create("/" + n), FileSys::KIND_FILE, false), 0u) << n;
    std::string back;
    EXPECT_TRUE(readWhole(fs, "/late.bin", back));
    EXPECT_TRUE(back == pattern(40000, 2));
}

// A file that ntfs-3g compressed, rewritten in parts by the driver.
TEST_F(VolumeWrites, CompressedFileRewritten) {
    ASSERT_TRUE(canMount()) << "ntfs-3g cannot mount here (no /dev/fuse)";
    ASSERT_TRUE(makeVolume(image, 16, "C"));
    std::string text;
    while (text.size() < 200000) text += "compress me please ";
    // The 19-byte phrase doesn't divide 200000: the loop stops at 200013 bytes, and the resize
    // cuts 13. The random part therefore starts exactly at offset 200000, and the file is 270000
    // bytes long.
    text.resize(200000);
    std::string content = text + pattern(70000, 3);
    ASSERT_TRUE(testsupport::writeFile(dir.file("comp.bin"), content));
    // The attribute is set on the directory before the copy, since a new file takes its
    // compression from the directory it is created in. Copied first, comp.bin would be stored
    // plain.
    ASSERT_TRUE(withMount(image, dir.file("m"), "compression",
                          "mkdir \"$1/c\" && python3 -c \"import os,sys; os.setxattr(sys.argv[1], "
                          "'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))\" \"$1/c\" && cp " +
                              dir.file("comp.bin") + " \"$1/c/comp.bin\""));
    // Makes sure the starting point is right: on an uncompressed file, all later checks could pass
    // without touching the compressed path.
    ASSERT_NE(runTool({"ntfsinfo", "-f", "-F", "/c/comp.bin", image}).output.find("COMPRESSED"), std::string::npos);
    // Random bytes into compressed text, zeros over a whole unit, text over
    // random bytes, a few bytes at the very end.
    const std::vector<std::pair<u64, std::string>> writes = {{10000, pattern(20000, 4)},
                                                             {65536, std::string(65536, '\0')},
                                                             {196608, text.substr(0, 65536)},
                                                             {269990, "0123456789"}};
    // Applies the same edits to the expected content. The second write covers 65536 to 131071; the
    // third starts at 196608 and crosses from text to random bytes at 200000; the last ends at
    // 270000, so the file keeps its length.
    for (const auto& [pos, data] : writes) content.replace(pos, data.size(), data);
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        u32 h = fs->openPath(String::create("/c/comp.bin"), FileSys::KIND_FILE, true);
        ASSERT_NE(h, 0u);
        for (const auto& [pos, data] : writes)
            EXPECT_EQ(fs->write(h, data.data(), pos, u32(data.size())), data.size()) << pos;
        // Filled with ones because the expected content holds 65536 zeros: a read that left that
        // range untouched would go unnoticed in a zeroed buffer.
        std::string back(content.size(), '\1');
        EXPECT_EQ(fs->read(h, back.data(), 0, u32(back.size())), back.size());
        // Compared inside EXPECT_TRUE, so that a mismatch doesn't print two strings of 270000
        // bytes.
        EXPECT_TRUE(back == content);
        fs->close(h);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    EXPECT_TRUE(ntfscat(image, "/c/comp.bin") == content);
    expectSleuthkitSees(image, {{"c/comp.bin", content}});
    std::string info = runTool({"ntfsinfo", "-f", "-F", "/c/comp.bin", image}).output;
    // The content alone would also match if the rewrite had turned the file into a plain one, so
    // the attribute is checked again.
    EXPECT_NE(info.find("COMPRESSED"), std::string::npos) << info;
    std::string viaFuse = dir.file("back.bin");
    ASSERT_TRUE(withMount(image, dir.file("m"), "ro", "cp \"$1/c/comp.bin\" " + viaFuse));
    EXPECT_TRUE(testsupport::readFile(viaFuse) == content);
}

TEST_F(VolumeWrites, HibernatedVolumeMountsOnlyReadOnly) {
    // Pairs the first four bytes of hiberfil.sys with whether a writable mount must be refused.
    // "hib" is one letter short, so its fourth byte comes from the pattern that follows it.
    const std::vector<std::pair<std::string, bool>> cases = {{"hibr", true}, {"HIBR", true},  {"rstr", true},
                                                             {"RSTR", true}, {"wake", false}, {"hib", false}};
    for (const auto& [magic, refused] : cases) {
        // A fresh volume each time: ntfs-3g itself will not write to a hibernated one.
        ASSERT_TRUE(makeVolume(image, 8, "H"));
        std::string file = dir.file("hiberfil.sys");
        ASSERT_TRUE(testsupport::writeFile(file, magic + pattern(5000, 6)));
        ASSERT_EQ(runTool({"ntfscp", "-f", image, file, "hiberfil.sys"}).status, 0);
        // The mount made here is a temporary and is released at the end of the statement, before
        // the read-only mount opens the same image.
        EXPECT_EQ(!mountImage(image, true), refused) << magic;
        // Reading has to work in all six cases, also where writing was refused.
        Ref<FileSys> ro = mountImage(image, false);
        ASSERT_TRUE(ro) << magic;
        std::vector<std::string> names = listDir(ro, "/");
        EXPECT_NE(std::find(names.begin(), names.end(), "hiberfil.sys"), names.end());
    }
}

TEST_F(VolumeWrites, HiddenAndSystemFlags) {
    ASSERT_TRUE(makeVolume(image, 8, "A"));
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        ASSERT_TRUE(writeFile(fs, "/", "f.txt", "flags", 10));
        ASSERT_EQ(fs->createPath(openDir(fs, "/"), String::create("d"), FileSys::KIND_DIRECTORY), 1u);
        u32 f = fs->openPath(String::create("/f.txt"), FileSys::KIND_FILE, true);
        u32 d = openDir(fs, "/d");
        const u8 on = 1, off = 0;
        // The order shows that the flags are independent: hidden is set, system is added, then
        // hidden is cleared, which must leave system alone. The file ends with SYSTEM only, the
        // directory with HIDDEN only.
        EXPECT_EQ(fs->setAttribute(f, String::create("hidden"), &on, 1), 0u);
        EXPECT_EQ(fs->setAttribute(f, String::create("system"), &on, 1), 0u);
        EXPECT_EQ(fs->setAttribute(f, String::create("hidden"), &off, 1), 0u);
        EXPECT_EQ(fs->setAttribute(d, String::create("hidden"), &on, 1), 0u);
        // The answers tell the cases apart: 0 for hidden and system, 0x40 for "archive", and all
        // ones for handle 999, which this test never opened.
        EXPECT_EQ(fs->setAttribute(d, String::create("archive"), &on, 1), 0x40u);
        fs->close(f);
        EXPECT_EQ(fs->setAttribute(999, String::create("hidden"), &on, 1), 0xFFFFFFFFu);
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    // Returns just the "File attributes:" line, so that a flag name elsewhere in the dump can't
    // satisfy a check. Without that line the result is empty; without a line break after it, it
    // runs to the end of the output.
    auto flags = [&](const std::string& path) {
        std::string info = runTool({"ntfsinfo", "-f", "-F", path, image}).output;
        size_t at = info.find("File attributes:");
        return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
    };
    std::string f = flags("/f.txt"), d = flags("/d");
    EXPECT_NE(f.find("SYSTEM"), std::string::npos) << f;
    EXPECT_EQ(f.find("HIDDEN"), std::string::npos) << f;
    EXPECT_NE(d.find("HIDDEN"), std::string::npos) << d;
    EXPECT_EQ(d.find("SYSTEM"), std::string::npos) << d;
    EXPECT_EQ(ntfscat(image, "/f.txt"), "flags");
}

}  // namespace
