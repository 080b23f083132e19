// The window program's texts, fonts and pictures on a page of the wizard's
// layout, driven headless: by id in the "#id" language, by their words in
// German, and in every language each text within its place.
#include <gtest/gtest.h>
#include <cstdlib>
#include "windowsys/graphicsvc/PngFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
ToolResult runPage(const TempDir& dir, const char* language, const std::string& script) {
    std::string file = dir.file(std::string("script.") + (language[0] == '#' ? "id" : language));
    EXPECT_TRUE(writeFile(file, script));
    setenv("VELNAR_WINDOW", "headless", 1);
    setenv("VELNAR_TEST_SCRIPT", file.c_str(), 1);
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", dir.file("none.img").c_str(), 1);
    setenv("DUPLORA_LANGUAGE", language, 1);
    ToolResult r = runTool({TEXTPAGE_PATH});
    unsetenv("VELNAR_TEST_SCRIPT");
    setenv("DUPLORA_LANGUAGE", "en", 1);
    return r;
}

// Pixels darker than the limit (the text colour is black) inside an area of the shot.
bool hasInk(const Ref<Image>& shot, s32 x, s32 y, s32 w, s32 h, u32 limit = 0x404040) {
    for (s32 j = y; j < y + h; ++j)
        for (s32 i = x; i < x + w; ++i)
            if ((shot->pixel(i, j) & 0xFFFFFF) < limit) return true;
    return false;
}
}

TEST(TextPage, ShowsTextsByIdAndInGerman) {
    TempDir dir;
    struct Case {
        const char* language;
        std::string script;
    } cases[] = {
        {"#id", "waitfor #60 60000\nwaitfor #3 60000\nwaitfor #26 60000\nenabled #2\n"},
        {"de",
         "waitfor Partition 60000\nwaitfor Kopierart 60000\nwaitfor Laufwerk auf Laufwerk 60000\n"
         "waitfor Zur\xFC"
         "ck 60000\nwaitfor Quelllaufwerk w\xE4hlen 60000\n"},
    };
    for (const Case& c : cases) {
        std::string shot = dir.file(std::string("shot.") + (c.language[0] == '#' ? "id" : c.language) + ".png");
        ToolResult r = runPage(dir, c.language, c.script + "shot " + shot + "\nquit\n");
        EXPECT_EQ(r.status, 0) << c.language << ":\n" << r.output;
        EXPECT_EQ(r.output.find("too wide"), std::string::npos) << r.output;
        Ref<Image> img = PngFile::read(shot);
        ASSERT_TRUE(img) << c.language;
        EXPECT_EQ(img->width(), 640u);
        EXPECT_EQ(img->height(), 480u);
        EXPECT_TRUE(hasInk(img, 116, 12, 200, 26)) << c.language << ": no title";
        EXPECT_TRUE(hasInk(img, 8, 8, 96, 32, 0xFFFFFF)) << c.language << ": no logo";
    }
    // a text that is not there fails the script once its limit has run out
    ToolResult r = runPage(dir, "de", "waitfor #60 2000\nquit\n");
    EXPECT_NE(r.status, 0);
}

// Every language's words fit their places at 640 x 480 with the program's fonts.
TEST(TextPage, EveryLanguageFitsThePage) {
    TempDir dir;
    for (const char* language : {"en", "de", "fr", "it", "pl", "pt"}) {
        ToolResult r = runPage(dir, language, "wait 10\nquit\n");
        EXPECT_EQ(r.status, 0) << language << ":\n" << r.output;
        EXPECT_EQ(r.output.find("too wide"), std::string::npos) << language << ":\n" << r.output;
    }
}
