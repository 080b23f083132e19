#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include "NtfsFixture.h"

// What every write test asks of the volume afterwards, and helpers that
// write through the driver as the engine does.
namespace writechecks {

using testsupport::runTool;

// ntfsfix -n and ntfsresize's full accounting check both pass.
inline void expectConsistent(const std::string& image) {
    testsupport::ToolResult fix = runTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.output;
    testsupport::ToolResult rs = runTool({"ntfsresize", "--info", "--force", "--no-progress-bar", image});
    EXPECT_EQ(rs.status, 0) << rs.output;
    EXPECT_EQ(rs.output.find("ERROR"), std::string::npos) << rs.output;
}

// sleuthkit's recursive listing: path -> inode address, allocated entries only.
inline std::map<std::string, std::string> flsPaths(const std::string& image) {
    std::map<std::string, std::string> out;
    std::istringstream in(runTool({"fls", "-r", "-p", "-f", "ntfs", image}).output);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t'), sp = line.find(' ');
        if (tab == std::string::npos || sp == std::string::npos || sp > tab) continue;
        std::string addr = line.substr(sp + 1, tab - sp - 1);
        if (addr.rfind("* ", 0) == 0) continue;
        if (!addr.empty() && addr.back() == ':') addr.pop_back();
        out[line.substr(tab + 1)] = addr;
    }
    return out;
}

// Each path is listed by fls and icat reads the given content from it.
inline void expectSleuthkitSees(const std::string& image, const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> listed = flsPaths(image);
    for (const auto& [path, content] : files) {
        auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << path << " is not listed by fls";
        std::string addr = it->second;
        std::string got = runTool({"bash", "-c", "icat -f ntfs \"$1\" \"$2\" 2>/dev/null", "icat", image, addr}).output;
        EXPECT_EQ(got.size(), content.size()) << path;
        EXPECT_TRUE(got == content) << path;
    }
}

inline void expectSleuthkitMisses(const std::string& image, const std::vector<std::string>& paths) {
    std::map<std::string, std::string> listed = flsPaths(image);
    for (const std::string& p : paths) EXPECT_EQ(listed.count(p), 0u) << p << " is still listed by fls";
}

// A test over one volume made by mkntfs and filled through ntfs-3g; skipped
// where FUSE is missing.
class FilledVolumeTest : public ::testing::Test {
protected:
    void fill(const std::vector<const char*>& tools, const std::string& label, const std::string& options,
              const std::string& script) {
        for (const char* t : tools) REQUIRE_TOOL(t);
        if (!ntfsfixture::canMount()) GTEST_SKIP() << "no FUSE here";
        image = dir.file("vol.img");
        ASSERT_TRUE(ntfsfixture::makeFilledVolume(image, dir.file("m"), 32, label, options, script));
    }
    testsupport::TempDir dir;
    std::string image;
};

inline std::string pattern(size_t n, u32 seed) {
    std::string s(n, '\0');
    std::mt19937 g(seed);
    for (char& c : s) c = char(g());
    return s;
}

inline u32 openDir(const Ref<FileSys>& fs, const std::string& path) {
    return fs->openPath(String::create(path), FileSys::KIND_DIRECTORY, true);
}

// Creates the file and writes it in pieces, growing it before each piece.
inline bool writeFile(const Ref<FileSys>& fs, const std::string& dir, const std::string& name, const std::string& data,
                      u32 piece) {
    u32 d = openDir(fs, dir);
    if (!d || fs->createPath(d, String::create(name), FileSys::KIND_FILE) != 1) return false;
    std::string path = (dir == "/" ? "" : dir) + "/" + name;
    u32 h = fs->openPath(String::create(path), FileSys::KIND_FILE, true);
    if (!h) return false;
    for (size_t pos = 0; pos < data.size();) {
        u32 n = u32(std::min<size_t>(piece, data.size() - pos));
        if (fs->setSize(h, pos + n) != pos + n) return false;
        if (fs->write(h, data.data() + pos, pos, n) != n) return false;
        pos += n;
    }
    fs->close(h);
    return true;
}

}  // namespace writechecks
