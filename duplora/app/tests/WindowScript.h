// What the window scenarios share: fixture disks made with sfdisk and
// mkfs.fat, a headless run of the window program on a script in the "#id"
// language, and readers of the dumps, the log and the screenshots.
// DUPLORA_UPDATE_GOLDEN=1 makes checkGolden write the golden pictures instead.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include "duplora/app/WindowMain.h"
#include "duplora/core/AppModelHost.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "windowsys/graphicsvc/PngFile.h"
#include "platform/windiskadmin/HostDrives.h"
#include "tests/support/SlowSource.h"
#include "tests/support/TestSupport.h"

namespace windowscript {
using namespace testsupport;

// duplora itself sits beside its command-line name.
inline std::string windowProgram() {
    std::string cl = DUPLORA_CL_PATH;
    return cl.substr(0, cl.size() - 3);
}

struct Disks {
    TempDir dir;
    std::string first = dir.file("first.img"), second = dir.file("second.img");
    bool ok = false;
    std::string log;
    explicit Disks(u64 size = 64 << 20) {
        // two FAT16 partitions on the first disk, one on the second
        ok = makeSparseFile(first, size) && makeSparseFile(second, size);
        ToolResult r = runTool({"sfdisk", "-q", first}, "label: dos\n,30M,6\n,,6\n");
        ToolResult s = runTool({"sfdisk", "-q", second}, "label: dos\n,,6\n");
        ToolResult f = runTool({"mkfs.fat", "-F", "16", "-h", "2048", "--offset", "2048", first, "30720"});
        ok = ok && r.status == 0 && s.status == 0 && f.status == 0;
        log = r.output + s.output + f.output;
    }
    std::string drives() const { return first + "," + second; }
};

struct WindowRun {
    ToolResult result;
    std::string logText;
    std::string dump(const std::string& name) const { return readFile(dumps + "/" + name); }
    std::string dumps;
};

// The settings of a headless run of the window on the drives with the script, in the language.
inline void prepareWindow(const TempDir& dir, const std::string& drives, const std::string& script,
                          const char* language = "#id") {
    std::string file = dir.file("script");
    EXPECT_TRUE(writeFile(file, script + "quit\n"));
    runTool({"mkdir", "-p", dir.file("root")});
    setenv("VELNAR_WINDOW", "headless", 1);
    setenv("VELNAR_TEST_SCRIPT", file.c_str(), 1);
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    setenv("DUPLORA_LANGUAGE", language, 1);
}

inline WindowRun windowRunDone(const TempDir& dir, const ToolResult& result) {
    WindowRun r;
    r.result = result;
    r.dumps = dir.path();
    r.logText = readFile(dir.file("root/logs/duplora.log"));
    unsetenv("VELNAR_TEST_SCRIPT");
    setenv("DUPLORA_LANGUAGE", "en", 1);
    return r;
}

// Runs the window on the drives with the script; dumps and shots go to the folder.
inline WindowRun runWindow(const TempDir& dir, const std::string& drives, const std::string& script) {
    prepareWindow(dir, drives, script);
    return windowRunDone(dir, runTool({windowProgram()}));
}

// The same in a child process of the test, every drive passed through wrap
// (a slow, lying or 4K-sector medium). A child that outlives the timeout is killed.
inline WindowRun runWindowWrapped(const TempDir& dir, const std::string& drives, const std::string& script,
                                  HostDrives::DriveWrapper wrap, u32 timeoutSeconds = 300,
                                  const char* language = "#id") {
    prepareWindow(dir, drives, script, language);
    std::string out = dir.file("window.out");
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        HostDrives::setDriveWrapper(wrap);
        installAppModelHost();
        _exit(windowMain());
    }
    ToolResult result;
    result.status = -1;
    int status = 0;
    for (u32 waited = 0; child > 0 && waited < timeoutSeconds * 20; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            child = -1;
            break;
        }
        usleep(50000);
    }
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    result.output = readFile(out);
    return windowRunDone(dir, result);
}

inline bool shows(const std::string& dump, const std::string& text) {
    return dump.find("\"" + text + "\"") != std::string::npos;
}

// Where a click reaches the topmost shown component of a dump that shows
// text (of the kind, when given), as the driver's clicktext chooses it: an
// exact text before a part, the centre of its bounds within its frame.
// False when no shown component shows it.
inline bool centreOf(const std::string& dump, const std::string& text, const std::string& kind, s32& x, s32& y) {
    static const char* const FLAGS[] = {"hidden",  "disabled", "clipping", "focusable",
                                        "focused", "selected", "active",   "blocked"};
    bool found = false;
    for (int exact = 1; exact >= 0 && !found; --exact) {
        std::vector<bool> hiddenAt;
        s32 fx1 = 0, fy1 = 0, fx2 = -1, fy2 = -1;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            size_t depth = line.find_first_not_of(' ') / 2;
            std::istringstream words(line.substr(line.find_first_not_of(' ')));
            std::vector<std::string> w;
            for (std::string t; words >> t;) w.push_back(t);
            bool hidden = false;
            while (!w.empty() && std::find(std::begin(FLAGS), std::end(FLAGS), w.back()) != std::end(FLAGS)) {
                hidden |= w.back() == "hidden";
                w.pop_back();
            }
            s32 px, py, sw, sh;
            if (w.size() < 3 || std::sscanf(w[w.size() - 2].c_str(), "%d,%d", &px, &py) != 2 ||
                std::sscanf(w.back().c_str(), "%dx%d", &sw, &sh) != 2)
                continue;
            hiddenAt.resize(depth + 1);
            hiddenAt[depth] = hidden || (depth > 0 && hiddenAt[depth - 1]);
            if (depth == 0) {
                fx1 = px, fy1 = py, fx2 = px + sw - 1, fy2 = py + sh - 1;
                continue;
            }
            // the texts stand between the kind and the position
            size_t from = line.find(' ', line.find_first_not_of(' '));
            size_t to = line.rfind(w[w.size() - 2]);
            std::string texts = from < to ? line.substr(from, to - from) : "";
            bool hit =
                exact ? texts.find(" \"" + text + "\" ") != std::string::npos : texts.find(text) != std::string::npos;
            if (!hit || hiddenAt[depth] || (!kind.empty() && w[0] != kind)) continue;
            s32 x1 = std::max(px, fx1), y1 = std::max(py, fy1);
            s32 x2 = std::min(px + sw - 1, fx2), y2 = std::min(py + sh - 1, fy2);
            if (x1 > x2 || y1 > y2) continue;
            x = (x1 + x2) / 2, y = (y1 + y2) / 2;
            found = true;  // a later line is painted above: go on
        }
    }
    return found;
}

// The value the options dump of the copy set-up gives an option.
inline std::string optionValue(const std::string& log, u32 option) {
    size_t at = log.rfind("option nr = " + std::to_string(option) + "\n");
    if (at == std::string::npos) return "missing";
    size_t next = log.find("option nr", at + 12);
    std::string block = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    size_t v = block.find("-valueNr   = ");
    if (v == std::string::npos) return "undefined";
    return block.substr(v + 13, block.find('\n', v) - v - 13);
}

// The 0-based offsets at which two files differ, as cmp -l lists them.
inline std::vector<u64> differingOffsets(const std::string& a, const std::string& b) {
    std::vector<u64> offsets;
    std::istringstream lines(runTool({"cmp", "-l", a, b}).output);
    for (std::string line; std::getline(lines, line);)
        if (u64 at = std::strtoull(line.c_str(), nullptr, 10)) offsets.push_back(at - 1);
    return offsets;
}

// The disk signature of an MBR disk as sfdisk writes it ("0x1a2b3c4d").
inline std::string diskSignature(const std::string& disk) {
    u8 id[4] = {};
    if (!readAt(disk, 0x1B8, id, 4)) return "unreadable";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", id[3], id[2], id[1], id[0]);
    return hex;
}

// The copy page's percentage ("48%"), -1 when none shows.
inline int percentShown(const std::string& dump) {
    size_t end = dump.find("%\"");
    if (end == std::string::npos) return -1;
    size_t start = dump.rfind('"', end);
    return std::atoi(dump.substr(start + 1, end - start - 1).c_str());
}

// Compares a part of the shot with the golden picture, or writes it.
inline void checkGolden(const std::string& shotPath, const char* name, s32 top) {
    Ref<Image> shot = PngFile::read(shotPath);
    ASSERT_TRUE(shot) << shotPath;
    std::string path = std::string(WINDOW_GOLDEN_DIR) + "/" + name;
    if (const char* u = std::getenv("DUPLORA_UPDATE_GOLDEN"); u && *u == '1') {
        ASSERT_TRUE(PngFile::write(shot, path));
        return;
    }
    Ref<Image> golden = PngFile::read(path);
    ASSERT_TRUE(golden) << path << " is missing: ninja duplora_goldens makes it";
    ASSERT_EQ(golden->size(), shot->size());
    u32 differ = 0;
    for (s32 y = top; y < s32(shot->height()); ++y)
        for (s32 x = 0; x < s32(shot->width()); ++x)
            if ((golden->pixel(x, y) & 0xFFFFFF) != (shot->pixel(x, y) & 0xFFFFFF)) ++differ;
    EXPECT_EQ(differ, 0u) << name << " differs from " << shotPath;
}

// The start dialog away, page 0 chosen as given, Next, and the drive list once the scan has ended.
inline const char* const START = "waitfor #196 60000\nwait 300\nclicktext #196\nwait 100\n";
inline const char* const TO_PAGE_1 = "clicktext #2\nwaitfor first.img 60000\n";
// The first and the second drive's rows on a drive page (the source's row is disabled on the target page).
inline const char* const DRIVE_1 = "click 150 217\n";
inline const char* const DRIVE_2 = "click 150 232\n";
// The first disk's FAT volume on the image target page, and the image's name typed.
inline const char* const IMAGE_ON_C = "clicktext FAT16\nclick 480 232\ntype Backup\n";
// The drive copy's walk from the start to the options page (page 3): the
// first drive as the source, the second as the target.
inline std::string driveCopyToOptions() {
    return std::string(START) + TO_PAGE_1 + DRIVE_1 + "clicktext #2\nwaitfor #8 60000\n" + DRIVE_2 +
           "clicktext #2\nwaitfor #10 60000\n";
}
// LeanCopy switched on by its toggle on a drive copy's options page.
inline const char* const LEAN_ON = "click 51 298\n";
// From the options page through the overview to the confirmed start.
inline const char* const START_FROM_OPTIONS =
    "clicktext #2\nwaitfor #11 60000\nclicktext #4\nwaitfor #110 60000\nclicktext #110\n";
// The second disk's volume E made a FAT16 volume for images and a blank
// third disk of 64 MiB as a target, with the settings for the command line
// set: the drives' setting, empty when the volume could not be made.
inline std::string imageVolumeAndBlankDrive(const Disks& disks) {
    constexpr u64 E_START = 2048, E_SECTORS = 129024;
    ToolResult e = runTool({"mkfs.fat", "-F", "16", "-h", std::to_string(E_START), "--offset", std::to_string(E_START),
                            disks.second, std::to_string(E_SECTORS / 2)});
    std::string blank = disks.dir.file("blank.img");
    if (e.status != 0 || !makeSparseFile(blank, 64 << 20)) return "";
    std::string drives = disks.drives() + "," + blank;
    runTool({"mkdir", "-p", disks.dir.file("root")});
    setenv("VELNAR_ROOT", disks.dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    return drives;
}
// mtools' listing of the FAT volume at a byte offset of a drive image,
// without the lines a copy changes by design (the serial, the free bytes).
inline std::string fatListing(const std::string& drive, u64 byteOffset) {
    ToolResult r = runTool({"mdir", "-/", "-i", drive + "@@" + std::to_string(byteOffset), "::"});
    if (r.status != 0) return "mdir failed: " + r.output;
    std::istringstream lines(r.output);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find("Serial Number") == std::string::npos && line.find("bytes free") == std::string::npos)
            kept += line + "\n";
    return kept;
}
// The sectors [start, start + count) of a drive image.
inline std::string sectorsOf(const std::string& drive, u64 start, u64 count) {
    std::string bytes(count * 512, '\0');
    if (!readAt(drive, start * 512, bytes.data(), bytes.size())) return "";
    return bytes;
}
// fsck.fat -n of the sectors [start, start + count) of a drive image, pulled out into a file of the folder.
inline ToolResult fsckFat(const TempDir& dir, const std::string& drive, u64 start, u64 count) {
    std::string part = dir.file("fsck-part.img");
    if (!writeFile(part, sectorsOf(drive, start, count))) return {};
    return runTool({"fsck.fat", "-n", part});
}
// The start and size of partition n (from 1) in sfdisk's dump; {0, 0} when it has none.
inline std::pair<u64, u64> sfdiskEntry(const std::string& drive, u32 n) {
    std::istringstream lines(runTool({"sfdisk", "-d", drive}).output);
    std::string name = drive + std::to_string(n) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name, 0) != 0) continue;
        size_t start = line.find("start="), size = line.find("size=");
        if (start == std::string::npos || size == std::string::npos) break;
        return {std::strtoull(line.c_str() + start + 6, nullptr, 10),
                std::strtoull(line.c_str() + size + 5, nullptr, 10)};
    }
    return {0, 0};
}
}  // namespace windowscript
