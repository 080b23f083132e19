// Names outside Latin-1, names that differ only in case, and directories
// large enough to split: what ntfs-3g wrote we find, what we write ntfs-3g's
// tools find where they look.
#include <algorithm>
#include "WriteChecks.h"
#include "ntfsdrv/NameCodec.h"

using namespace ntfsfixture;
using namespace writechecks;
using testsupport::runTool;
using testsupport::TempDir;

namespace {

// Each file holds its own name.
const char* FILL_SCRIPT = R"(set -e
mkdir "$1/d"
cd "$1/d"
for n in 'ő' q abc ABC 'Ωmega' 'αβγ' 'привет' '漢字' 'café' 'Readme.TXT' 'ÿ' '𝄞clef'; do printf '%s' "$n" > "$n"; done
for i in $(seq 1 300); do printf 'n%s' "$i" > "файл-$i-δοκιμή-long-enough"; done
)";

std::vector<std::string> fixedNames() {
    return {"ő", "q", "abc", "ABC", "Ωmega", "αβγ", "привет", "漢字", "café", "Readme.TXT", "ÿ", "𝄞clef"};
}

// Our names as UTF-8: names whose units all fit a byte come as Latin-1.
std::string asUtf8(const std::string& s) {
    NameUnits u;
    if (!unitsOfString(String::create(s), u)) return "<unmappable>";
    std::string out;
    for (size_t i = 0; i < u.size(); i++) {
        u32 cp = u[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < u.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> listedUtf8(const Ref<FileSys>& fs, const std::string& dir) {
    std::vector<std::string> names = listDir(fs, dir);
    for (std::string& n : names) n = asUtf8(n);
    return names;
}

// The same names; ntfsls walks index blocks in their disk order, so the
// order is not compared. The first difference is told.
void expectSameListing(std::vector<std::string> ours, std::vector<std::string> theirs) {
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); i++)
        if (ours[i] != theirs[i]) {
            ADD_FAILURE() << "sorted entry " << i << ": ours '" << ours[i] << "', ntfsls '" << theirs[i] << "'";
            return;
        }
}

class UnicodeNames : public FilledVolumeTest {
protected:
    void SetUp() override { fill({"mkntfs", "ntfsls", "ntfscat", "ntfsfix", "ntfsresize"}, "N", "", FILL_SCRIPT); }
};

TEST_F(UnicodeNames, WhatNtfs3gWroteIsListedAndFoundByItsOwnName) {
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    expectSameListing(listedUtf8(fs, "/d"), ntfsls(image, "/d"));
    std::string got;
    for (const std::string& n : fixedNames()) {
        ASSERT_TRUE(readWhole(fs, "/d/" + n, got)) << n;
        EXPECT_EQ(got, n);
    }
    // Latin-1 callers reach the same names.
    ASSERT_TRUE(readWhole(fs, "/d/caf\xE9", got));
    EXPECT_EQ(got, "café");
    ASSERT_TRUE(readWhole(fs, "/d/\xFF", got));
    EXPECT_EQ(got, "ÿ");
    for (u32 i : {1u, 150u, 300u}) {
        std::string n = "файл-" + std::to_string(i) + "-δοκιμή-long-enough";
        ASSERT_TRUE(readWhole(fs, "/d/" + n, got)) << n;
        EXPECT_EQ(got, "n" + std::to_string(i));
    }
    // Case is folded by the volume's table, also outside ASCII; a name that
    // two items share but for case names neither.
    ASSERT_TRUE(readWhole(fs, "/d/README.txt", got));
    EXPECT_EQ(got, "Readme.TXT");
    ASSERT_TRUE(readWhole(fs, "/d/ωMEGA", got));
    EXPECT_EQ(got, "Ωmega");
    ASSERT_TRUE(readWhole(fs, "/d/ПРИВЕТ", got));
    EXPECT_EQ(got, "привет");
    EXPECT_EQ(fs->openPath(String::create("/d/Abc"), FileSys::KIND_FILE, false), 0u);
    // "q" is not "ő" (U+0151), and the low bytes of a wider name reach nothing.
    ASSERT_TRUE(readWhole(fs, "/d/Q", got));
    EXPECT_EQ(got, "q");
    EXPECT_EQ(fs->openPath(String::create("/d/\xA9mega"), FileSys::KIND_FILE, false), 0u);
    EXPECT_EQ(fs->openPath(String::create("/d/\xB1\xB2\xB3"), FileSys::KIND_FILE, false), 0u);
}

TEST_F(UnicodeNames, InsertsAndRemovalsLandWhereNtfs3gLooks) {
    std::vector<std::string> added;
    for (u32 i = 0; i < 120; i++) added.push_back("новый-" + std::to_string(i * 7919 % 1000) + "-名前");
    added.insert(added.end(), {"ő2", "Q2", "ÆØÅ", "x\xE9t\xE9"});
    {
        Ref<FileSys> fs = mountImage(image, true);
        ASSERT_TRUE(fs);
        for (const std::string& n : added) ASSERT_TRUE(writeFile(fs, "/d", n, "c:" + n, 100)) << n;
        u32 d = openDir(fs, "/d");
        // Names the directory holds but for case, and names no UTF-16 name can be.
        for (const char* n : {"Q", "ΩMEGA", "ПРИВЕТ", "readme.txt", "ő2", "Ő2", "q2", "Abc"})
            EXPECT_EQ(fs->createPath(d, String::create(n), FileSys::KIND_FILE), 0u) << n;
        EXPECT_EQ(fs->createPath(d, String::create(std::string(256, 'a')), FileSys::KIND_FILE), 0u);
        EXPECT_EQ(fs->createPath(d, String::create(std::string(255, 'a')), FileSys::KIND_FILE), 1u);
        std::string cjk;
        for (u32 i = 0; i < 255; i++) cjk += "字";
        EXPECT_EQ(fs->createPath(d, String::create(cjk), FileSys::KIND_FILE), 1u);
        EXPECT_EQ(fs->createPath(d, String::create(cjk + "字"), FileSys::KIND_FILE), 0u);
        // A change of case only, outside ASCII; no move onto a name that
        // two items share but for case.
        u32 h = fs->openPath(String::create("/d/αβγ"), FileSys::KIND_FILE, true);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(fs->move(d, String::create("aBC"), h), 0u);
        EXPECT_EQ(fs->move(d, String::create("ΑΒΓ"), h), 1u);
        fs->close(h);
        // Removal takes the exact name and nothing that only shares its low bytes.
        EXPECT_EQ(fs->remove(d, String::create("q")), 1u);
        EXPECT_EQ(fs->remove(d, String::create("q")), 0u);
        EXPECT_EQ(fs->remove(d, String::create("Abc")), 0u);
        EXPECT_EQ(fs->remove(d, String::create("ABC")), 1u);
        for (u32 i = 1; i <= 300; i += 3)
            EXPECT_EQ(fs->remove(d, String::create("файл-" + std::to_string(i) + "-δοκιμή-long-enough")), 1u) << i;
        EXPECT_TRUE(fs->flush(FileSys::VOLUME));
    }
    expectConsistent(image);
    std::vector<std::string> theirs = ntfsls(image, "/d");
    auto listed = [&](const std::string& n) { return std::count(theirs.begin(), theirs.end(), n) == 1; };
    for (const std::string& n : added) {
        std::string u = asUtf8(n);
        EXPECT_TRUE(listed(u)) << u;
        EXPECT_EQ(ntfscat(image, "/d/" + u), "c:" + n) << u;
    }
    EXPECT_FALSE(listed("q"));
    EXPECT_FALSE(listed("ABC"));
    EXPECT_FALSE(listed("αβγ"));
    EXPECT_TRUE(listed("ΑΒΓ"));
    EXPECT_EQ(ntfscat(image, "/d/ΑΒΓ"), "αβγ");
    EXPECT_EQ(ntfscat(image, "/d/ő"), "ő");
    EXPECT_EQ(ntfscat(image, "/d/abc"), "abc");
    EXPECT_EQ(ntfscat(image, "/d/файл-2-δοκιμή-long-enough"), "n2");
    EXPECT_TRUE(ntfscat(image, "/d/файл-4-δοκιμή-long-enough").empty());
    Ref<FileSys> fs = mountImage(image);
    ASSERT_TRUE(fs);
    expectSameListing(listedUtf8(fs, "/d"), theirs);
    EXPECT_EQ(fs->openPath(String::create("/d/q"), FileSys::KIND_FILE, false), 0u);
    std::string got;
    ASSERT_TRUE(readWhole(fs, "/d/ő", got));
    EXPECT_EQ(got, "ő");
}

}  // namespace
