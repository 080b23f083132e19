// The SDL2 back end in a real window: Xvfb is the display, xdotool clicks and
// types into the probe program, which must see it; what the X server shows
// (read back by ImageMagick's import) must be the program's screen scaled,
// and its screenshot must equal the one the headless back end takes after
// the same input.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "windowsys/graphicsvc/PngFile.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

namespace {
using testsupport::ChildProcess;

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool waitFor(const std::string& path, const std::string& text, u32 ms = testsupport::HANG_MS) {
    return testsupport::waitUntil([&] { return slurp(path).find(text) != std::string::npos; }, ms, 20);
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

bool haveTool(const char* name) { return run(std::string("command -v ") + name).size() > 0; }
}

TEST(RealWindow, XdotoolInputReachesTheProgramAndItsShotEqualsTheHeadlessOne) {
    ASSERT_TRUE(haveTool("Xvfb")) << "Xvfb (xvfb) is needed";
    ASSERT_TRUE(haveTool("xdotool")) << "xdotool is needed";
    ASSERT_TRUE(haveTool("import")) << "ImageMagick's import is needed";
    char tmpl[] = "/tmp/realwinXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    testsupport::VirtualDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(dir, 1400, 1000, why)) << why;
    std::string disp = xvfb.name();

    const std::vector<std::string> common = {"ASAN_OPTIONS=detect_leaks=0", "SDL_AUDIODRIVER=dummy"};
    // The window at scale 1 and at scale 2: input is scaled back to the screen's pixels.
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        std::vector<std::string> env = common;
        env.push_back("DISPLAY=" + disp);
        env.push_back("VELNAR_WINDOW=sdl");
        env.push_back("VELNAR_WINDOW_SCALE=" + std::to_string(scale));
        env.push_back("WINPROBE_SHOT=" + dir + "/window" + std::to_string(scale) + ".png");
        ChildProcess probe;
        std::string out = dir + "/window" + std::to_string(scale) + ".out";
        ASSERT_TRUE(probe.start({WINPROBE}, env, out));
        ASSERT_TRUE(waitFor(out, "ready window")) << slurp(out) << slurp(out + ".err");
        // Bounded, so that a window that never shows cannot hang the test.
        std::string x = "DISPLAY=" + disp + " timeout 60 xdotool ";
        std::string win = run(x + "search --sync --name Duplora 2>/dev/null | head -1");
        while (!win.empty() && (win.back() == '\n' || win.back() == ' ')) win.pop_back();
        ASSERT_FALSE(win.empty()) << "the window did not appear";
        std::string geo = run(x + "getwindowgeometry " + win);
        EXPECT_NE(geo.find(std::to_string(640 * scale) + "x" + std::to_string(480 * scale)), std::string::npos) << geo;
        run(x + "windowfocus --sync " + win + " 2>/dev/null");
        run(x + "mousemove --window " + win + " " + std::to_string(80 * scale) + " " + std::to_string(35 * scale) +
            " click 1");
        EXPECT_TRUE(waitFor(out, "press 60 15 0")) << slurp(out);
        run(x + "type --delay 30 hi");
        EXPECT_TRUE(waitFor(out, "typed hi")) << slurp(out);
        run(x + "key F12");
        EXPECT_TRUE(waitFor(out, "shot written")) << slurp(out);
        // What the X server shows, read back by ImageMagick's import, is the program's screen scaled.
        std::string xshot = dir + "/x" + std::to_string(scale) + ".png";
        run("timeout 60 import -display " + disp + " -window " + win + " png24:" + xshot + " 2>&1");
        Ref<Image> seen = PngFile::read(xshot), mine = PngFile::read(dir + "/window" + std::to_string(scale) + ".png");
        ASSERT_TRUE(seen) << "import could not read the window";
        ASSERT_TRUE(mine);
        ASSERT_EQ(seen->size(), Dim(640 * scale, 480 * scale));
        u32 wrong = 0;
        for (u32 y = 0; y < seen->height(); ++y)
            for (u32 x2 = 0; x2 < seen->width(); ++x2)
                wrong += (seen->pixel(s32(x2), s32(y)) & 0xFFFFFF) !=
                         (mine->pixel(s32(x2 / scale), s32(y / scale)) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0u);
        run(x + "key Escape");
        EXPECT_EQ(probe.wait(testsupport::HANG_MS), 0) << slurp(out + ".err");
    }

    // The same input through the test driver, headless.
    std::ofstream(dir + "/script.txt") << "click 80 35\ntype hi\nkey F12\nquit\n";
    std::vector<std::string> henv = common;
    henv.push_back("VELNAR_WINDOW=headless");
    henv.push_back("VELNAR_TEST_SCRIPT=" + dir + "/script.txt");
    henv.push_back("WINPROBE_SHOT=" + dir + "/headless.png");
    ChildProcess headless;
    ASSERT_TRUE(headless.start({WINPROBE}, henv, dir + "/headless.out"));
    EXPECT_EQ(headless.wait(testsupport::HANG_MS), 0) << slurp(dir + "/headless.out.err");

    Ref<Image> b = PngFile::read(dir + "/headless.png");
    ASSERT_TRUE(b);
    for (const char* shot : {"/window1.png", "/window2.png"}) {
        Ref<Image> w = PngFile::read(dir + shot);
        ASSERT_TRUE(w) << shot;
        ASSERT_EQ(w->size(), b->size());
        u32 differ = 0;
        for (u32 i = 0; i < w->width() * w->height(); ++i) differ += w->pixels()[i] != b->pixels()[i];
        EXPECT_EQ(differ, 0u) << shot;
    }
    Ref<Image> a = PngFile::read(dir + "/window1.png");
    // The window showed the program's own picture too: the pressed button is yellow.
    EXPECT_EQ(a->pixel(130, 45) & 0xFFFFFF, 0xFFFF00u);
    xvfb.stop();
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
