// The wizard in a real window: duplora on the SDL2 back end under Xvfb,
// driven as a person would, with xdotool moving the mouse to the components
// (found in the program's live component dump) and pressing keys; the
// copied drive is checked afterwards with cmp, sfdisk and fsck.fat.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include "WindowScript.h"
#include "tests/support/VirtualDisplay.h"

using testsupport::ChildProcess;
using testsupport::VirtualDisplay;

using namespace windowscript;

namespace {

// The program's window on an X server of its own, scaled by two, so that a
// click must turn the screen's pixels into the window's.
class RealWindow {
public:
    static constexpr u32 SCALE = 2;

    bool open(const Disks& disks, std::string& error) {
        dir = disks.dir.path();
        dumpFile = disks.dir.file("live.txt");
        if (!display.start(dir, 1400, 1000, error)) return false;
        runTool({"mkdir", "-p", disks.dir.file("root")});
        std::vector<std::string> env = {
            "DISPLAY=" + display.name(), "VELNAR_WINDOW=sdl", "VELNAR_WINDOW_SCALE=" + std::to_string(SCALE),
            "VELNAR_WINDOW_DUMP=" + dumpFile, "VELNAR_TEST_SCRIPT=", "VELNAR_ROOT=" + disks.dir.file("root"),
            "DUPLORA_DRIVES=" + disks.drives(), "DUPLORA_LANGUAGE=#id", "SDL_AUDIODRIVER=dummy",
            // the X and SDL libraries keep what they allocate to the end
            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
        if (!program.start({windowProgram()}, env, disks.dir.file("duplora.out"))) {
            error = "duplora could not be started";
            return false;
        }
        // The window the program opened, and where the X server shows it: a
        // window found may still be replaced while the program sets itself
        // up, so it is looked for again until one answers with its geometry.
        std::string why;
        s32 width = 0;
        auto located = [&] {
            ToolResult found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(program.pid())});
            std::istringstream ids(found.output);
            window.clear();
            ids >> window;
            if (found.status != 0 || window.empty()) {
                why = "the window did not appear: " + found.output;
                return false;
            }
            ToolResult geometry = xdotool({"getwindowgeometry", "--shell", window});
            for (const char* field : {"X=", "Y=", "WIDTH="}) {
                size_t at = geometry.output.find(std::string("\n") + field);
                if (geometry.status != 0 || (at == std::string::npos && geometry.output.rfind(field, 0) != 0)) {
                    why = "no geometry: " + geometry.output;
                    return false;
                }
                s32 v =
                    std::atoi(geometry.output.c_str() + (at == std::string::npos ? 0 : at + 1) + std::strlen(field));
                (field[0] == 'X' ? left : field[0] == 'Y' ? top : width) = v;
            }
            return true;
        };
        if (!testsupport::waitUntil([&] { return located() || !program.running(); }, HANG_MS, 200) ||
            !program.running()) {
            error = why + output();
            return false;
        }
        scale = width / 640;
        if (scale < 1) {
            error = "the window is " + std::to_string(width) + " pixels wide";
            return false;
        }
        return true;
    }

    std::string dump() const { return readFile(dumpFile); }
    std::string output() const { return readFile(dir + "/duplora.out") + readFile(dir + "/duplora.out.err"); }

    // Polls the dump until it satisfies seen; false when the time is up or the program ended.
    bool waitUntil(const std::function<bool(const std::string&)>& seen, int ms) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
            if (seen(dump())) return true;
            if (std::chrono::steady_clock::now() > end || !program.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // ... until a shown component shows text (or, with gone, none does).
    bool waitFor(const std::string& text, int ms, const std::string& kind = "", bool gone = false) {
        return waitUntil(
            [&](const std::string& d) {
                s32 x, y;
                return centreOf(d, text, kind, x, y) != gone;
            },
            ms);
    }
    // ... until a frame of the title is open (or, with gone, none is).
    bool waitForFrame(const std::string& title, int ms, bool gone = false) {
        return waitUntil(
            [&](const std::string& d) { return (d.find("Frame \"" + title + "\"") != std::string::npos) != gone; }, ms);
    }

    // Moves the mouse to the centre of the component showing text and clicks.
    bool click(const std::string& text, const std::string& kind = "") {
        s32 x, y;
        if (!waitFor(text, HANG_MS, kind) || !centreOf(dump(), text, kind, x, y)) return false;
        s32 rootX = left + x * scale + scale / 2, rootY = top + y * scale + scale / 2;
        return xdotool({"mousemove", std::to_string(rootX), std::to_string(rootY), "click", "1"}).status == 0;
    }

    // Gives the window the focus, asking again until the X server says that
    // a window of the program has it (the program may still be settling its
    // own focus), then presses the key. Should the server never say so, the
    // key still goes out: the waits for what it does tell whether it came.
    bool key(const std::string& name) {
        testsupport::waitUntil(
            [&] {
                xdotool({"windowfocus", window});
                std::istringstream got(xdotool({"getwindowfocus", "-f"}).output);
                std::string id;
                got >> id;
                if (id == window) return true;
                std::string owner = xdotool({"getwindowpid", id}).output;
                return !id.empty() && std::atoi(owner.c_str()) == program.pid();
            },
            HANG_MS, 200);
        return xdotool({"key", name}).status == 0;
    }

    // What the X server shows as a whole.
    Ref<Image> screenshot(const std::string& path) {
        runTool({"timeout", "60", "import", "-display", display.name(), "-window", "root", "png24:" + path});
        return PngFile::read(path);
    }

    s32 left = 0, top = 0, scale = 0;
    // declared first, so that the program ends before its X server
    VirtualDisplay display;
    ChildProcess program;

private:
    ToolResult xdotool(std::vector<std::string> args) const {
        // bounded, so that a window that never shows cannot hang the test
        args.insert(args.begin(), {"env", "DISPLAY=" + display.name(), "timeout", "60", "xdotool"});
        return runTool(args);
    }
    std::string dir, dumpFile, window;
};

u32 le32(const std::string& path, u64 offset) {
    u8 b[4] = {};
    readAt(path, offset, b, 4);
    return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

}  // namespace

// Drive to drive with verification: the start dialog taken with Enter, the
// pages walked by clicks, the options page's help opened with F1 and closed
// with Esc, the copy confirmed, the recommended boot fixes run, the report
// shown, the program ended from it.
TEST(RealWindowJourney, DriveCopyWithVerificationAndTheRecommendedFixes) {
    if (!haveTool("Xvfb") || !haveTool("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps)";
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("fsck.fat");
    Disks disks;
    ASSERT_TRUE(disks.ok) << disks.log;
    RealWindow w;
    std::string error;
    ASSERT_TRUE(w.open(disks, error)) << error;
    EXPECT_EQ(w.scale, s32(RealWindow::SCALE));

    ASSERT_TRUE(w.waitFor("#196", HANG_MS)) << w.dump() << w.output();
    ASSERT_TRUE(w.key("Return"));
    ASSERT_TRUE(w.waitFor("#196", HANG_MS, "", true)) << w.dump();
    ASSERT_TRUE(w.click("#2"));
    // the drive rows once the scan has ended; the source page, then the target page
    ASSERT_TRUE(w.click(disks.first, "TextRow")) << w.dump() << w.output();
    ASSERT_TRUE(w.click("#2"));
    ASSERT_TRUE(w.waitFor("#8", HANG_MS)) << w.dump();
    ASSERT_TRUE(w.click(disks.second, "TextRow")) << w.dump();
    ASSERT_TRUE(w.click("#2"));
    ASSERT_TRUE(w.waitFor("#10", HANG_MS)) << w.dump();
    // the help of the options page comes with F1 and goes with Esc
    ASSERT_TRUE(w.key("F1"));
    ASSERT_TRUE(w.waitForFrame("#83", HANG_MS)) << w.dump();
    ASSERT_TRUE(w.key("Escape"));
    ASSERT_TRUE(w.waitForFrame("#83", HANG_MS, true)) << w.dump();
    ASSERT_TRUE(w.click("#39"));
    ASSERT_TRUE(w.click("#2"));
    ASSERT_TRUE(w.waitFor("#11", HANG_MS)) << w.dump();
    // the overview shows verification on
    ASSERT_TRUE(w.waitFor("#39=#81", HANG_MS)) << w.dump();
    ASSERT_TRUE(w.click("#4")) << w.dump();
    ASSERT_TRUE(w.waitFor("#110", HANG_MS)) << w.dump();
    std::string confirm = w.dump();
    ASSERT_TRUE(w.click("#110"));
    ASSERT_TRUE(w.waitFor("#272", 150000)) << w.dump() << w.output();
    ASSERT_TRUE(w.click("#272"));
    ASSERT_TRUE(w.waitFor("#159", HANG_MS)) << w.dump() << w.output();
    std::string report = w.dump();
    Ref<Image> shot = w.screenshot(disks.dir.file("report.png"));
    ASSERT_TRUE(w.click("#160"));
    EXPECT_EQ(w.program.wait(HANG_MS), 0) << w.output();

    // the confirmation named source and target and warned of the overwrite
    for (const char* t : {"#23", "#24", "#102", "#104"}) EXPECT_TRUE(shows(confirm, t)) << t << "\n" << confirm;
    // the report: copied, verified, boot records fixed as recommended
    for (const char* t : {"#128", "#141", "#153"}) EXPECT_TRUE(shows(report, t)) << t << "\n" << report;
    std::string log = readFile(disks.dir.file("root/logs/duplora.log"));
    EXPECT_EQ(optionValue(log, 2), "1") << "verification";
    EXPECT_EQ(optionValue(log, 30), "0") << "LeanCopy";

    // The target is the source but for what the fixes renew: the disk
    // signature, and in the FAT volume's boot sector (which mkfs.fat left with
    // no hidden sectors) the partition's offset and the volume serial.
    const u64 boot = 2048 * 512;
    EXPECT_NE(le32(disks.first, 0x1B8), le32(disks.second, 0x1B8));
    EXPECT_EQ(le32(disks.second, boot + 0x1C), 2048u);
    EXPECT_NE(le32(disks.first, boot + 0x27), le32(disks.second, boot + 0x27));
    ToolResult diff = runTool({"cmp", "-l", disks.first, disks.second});
    std::istringstream lines(diff.output);
    for (std::string line; std::getline(lines, line);) {
        u64 at = std::strtoull(line.c_str(), nullptr, 10) - 1;  // cmp counts from 1
        bool renewed = (at >= 0x1B8 && at <= 0x1BB) || (at >= boot + 0x1C && at <= boot + 0x1F) ||
                       (at >= boot + 0x27 && at <= boot + 0x2A);
        EXPECT_TRUE(renewed) << line;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", le32(disks.second, 0x1B8));
    ToolResult ids = runTool({"sfdisk", "--disk-id", disks.second});
    EXPECT_NE(ids.output.find(id), std::string::npos) << ids.output;
    // the copied volume, taken out of the drive, is clean
    std::string volume = disks.dir.file("volume.img");
    ToolResult cut =
        runTool({"dd", "if=" + disks.second, "of=" + volume, "bs=512", "skip=2048", "count=61440", "status=none"});
    ASSERT_EQ(cut.status, 0) << cut.output;
    ToolResult check = runTool({"fsck.fat", "-n", volume});
    EXPECT_EQ(check.status, 0) << check.output;

    // The X server showed the window: a screen of the display's size, the
    // window's part of it not black.
    ASSERT_TRUE(shot) << "import could not read the screen";
    EXPECT_EQ(shot->size(), Dim(1400, 1000));
    u32 lit = 0, all = 0;
    for (s32 y = w.top; y < w.top + 480 * w.scale && y < s32(shot->height()); y += 7)
        for (s32 x = w.left; x < w.left + 640 * w.scale && x < s32(shot->width()); x += 7, ++all)
            lit += (shot->pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, all / 2);
}
