// The window program's start-up loading: pictures, fonts, animations and texts.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "windowsys/gifdecoder/GifImage.h"
#include "platform/textio/StdIO.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// The sizes are compared before the pixels because std::equal takes its length from a alone and
// would read past a smaller b. A null on either side counts as different, so two failed loads
// never pass as equal.
bool samePicture(const Ref<Image>& a, const Ref<Image>& b) {
    return a && b && a->width() == b->width() && a->height() == b->height() &&
           std::equal(a->pixels(), a->pixels() + size_t(a->width()) * a->height(), b->pixels());
}
}

// Each reference holds the picture of its own file, so no screen shows the
// wrong drive, state or arrow.
TEST(UiResources, TheStartLoadsEachFileIntoItsReference) {
    // Under this language a text is its own id behind a '#', which the check of text 60 relies on.
    // It has to be set before loadResources, which loads the texts too.
    setenv("DUPLORA_LANGUAGE", "#id", 1);
    StdIOCapture cap;
    ASSERT_TRUE(loadResources());
    EXPECT_EQ(cap.text(), "");  // nothing missing
    const UiResources& r = uiResources();
    // The rows hold references to the fields of r, so nothing is copied. The off, on and disabled
    // fields of defrag share one file, and those of zip another, which is why these names repeat.
    struct Named {
        const Ref<Image>& image;
        const char* file;
    } named[] = {
        {r.logo, "duplora.logo.gif"},
        {r.dummyIcon, "dummyicon.gif"},
        {r.optIcon, "opticon.gif"},
        {r.optIconBig, "opticonbig.gif"},
        {r.cycle32, "cycle32.gif"},
        {r.harddisk16, "harddisk16.gif"},
        {r.harddisk32, "harddisk32.gif"},
        {r.harddisk64x51, "harddisk64x51.gif"},
        {r.harddiskMulti, "harddisk.mult.64x51.gif"},
        {r.grayHarddisk, "grayharddisk64x51.gif"},
        {r.harddiskMouse, "harddisk64x51mouse.gif"},
        {r.image16, "image16.gif"},
        {r.image32, "image32.gif"},
        {r.image64x51, "image64x51.gif"},
        {r.grayImage, "grayimage64x51.gif"},
        {r.imageMouse, "image64x51mouse.gif"},
        {r.partition16, "partition16.gif"},
        {r.partition32, "partition32.gif"},
        {r.partition64x51, "partition64x51.gif"},
        {r.partitionMulti, "partition.mult.64x51.gif"},
        {r.grayPartition, "graypartition64x51.gif"},
        {r.partitionMouse, "partition64x51mouse.gif"},
        {r.helpButton, "bthelp.gif"},
        {r.helpButtonMouse, "bthelp-m.gif"},
        {r.helpButtonMousePressed, "bthelp-mp.gif"},
        {r.helpButtonPressed, "bthelp-p.gif"},
        {r.closeButton, "btclose.gif"},
        {r.closeButtonMouse, "btclose-m.gif"},
        {r.closeButtonMousePressed, "btclose-mp.gif"},
        {r.closeButtonPressed, "btclose-p.gif"},
        {r.speedTest, "btspeedtest.gif"},
        {r.leanCopyOn, "duplora.leancopyon.gif"},
        {r.leanCopyOff, "duplora.leancopyoff.gif"},
        {r.leanCopyDisabled, "duplora.leancopydisabled.gif"},
        {r.icon16, "duplora.icon.16.gif"},
        {r.arrowDD, "arrow_dd.gif"},
        {r.arrowDP, "arrow_dp.gif"},
        {r.arrowDI, "arrow_di.gif"},
        {r.arrowPD, "arrow_pd.gif"},
        {r.arrowPP, "arrow_pp.gif"},
        {r.arrowPI, "arrow_pi.gif"},
        {r.arrowID, "arrow_id.gif"},
        {r.arrowIP, "arrow_ip.gif"},
        {r.format16, "format16.gif"},
        {r.defragOff, "defrag.32.gif"},
        {r.defragOn, "defrag.32.gif"},
        {r.defragDisabled, "defrag.32.gif"},
        {r.zipOff, "zip.32.gif"},
        {r.zipOn, "zip.32.gif"},
        {r.zipDisabled, "zip.32.gif"},
    };
    for (const Named& n : named) {
        // The file is decoded again here, so the expected picture doesn't come from the fields
        // under test.
        Ref<GifImage> gif = GifImage::load(String::create(n.file));
        ASSERT_TRUE(gif) << n.file;
        EXPECT_TRUE(samePicture(n.image, gif->first())) << n.file;
    }
    struct Font {
        const Ref<WinFont>& font;
        const char* file;
    } fonts[] = {{r.normalFont, "dpl_n7.fnt"}, {r.boldFont, "dpl_b7.fnt"}, {r.largeFont, "dpl_b13.fnt"}};
    // Fonts are matched by height and by the width of a sample text, not glyph by glyph.
    for (const Font& f : fonts) {
        Ref<WinFont> own = WinFont::create(f.file);
        ASSERT_TRUE(f.font && own) << f.file;
        EXPECT_EQ(f.font->height(), own->height()) << f.file;
        EXPECT_EQ(f.font->width("Drive 0"), own->width("Drive 0")) << f.file;
    }
    // Fails if the large and the bold font change places.
    EXPECT_GT(r.largeFont->height(), r.boldFont->height());
    EXPECT_EQ(uiText(60)->str(), "#60");  // the texts came with them
    // The environment outlives this test, so the language is set to English and the texts are
    // loaded again; otherwise later tests in the same process would still get "#60" and the like.
    setenv("DUPLORA_LANGUAGE", "en", 1);
    loadTexts();
}

// An animation gives every frame in order, loadGif its first; the copies are
// the loader's own, so a screen drawing on one leaves the others alone.
TEST(UiResources, AnimationsGiveEveryFrame) {
    for (const char* file : {"run.gif", "duplora.logo.ani.gif"}) {
        Ref<String> name = String::create(file);
        Ref<GifImage> gif = GifImage::load(name);
        ASSERT_TRUE(gif) << file;
        std::vector<Ref<Image>> frames = loadAnimatedGif(name);
        ASSERT_EQ(frames.size(), gif->frameCount()) << file;
        // With a single frame the comparison below would say nothing about order.
        ASSERT_GE(frames.size(), 2u) << file;
        for (u32 i = 0; i < frames.size(); ++i) EXPECT_TRUE(samePicture(frames[i], gif->frame(i))) << file << " " << i;
        // This must run before the fill, which changes frames[0].
        EXPECT_TRUE(samePicture(loadGif(name), frames[0])) << file;
        // If the frame shared its pixels with gif, both would take the new colour and the last
        // comparison would still find them equal.
        frames[0]->fill(0xFF123456);
        EXPECT_FALSE(samePicture(frames[0], gif->frame(0)));
    }
}

// A missing or damaged picture leaves null and a log line; nothing breaks.
TEST(UiResources, MissingOrDamagedFilesGiveNullAndALogLine) {
    TempDir dir;
    std::string bad = dir.file("bad.gif");
    // The explicit length of 11 is needed because the header contains zero bytes, and a plain C
    // string would end at the first of them.
    ASSERT_TRUE(writeFile(bad, std::string("GIF89a\x10\x00\x10\x00\xF7", 11)));  // cut off in its colour table
    for (const std::string& file : {std::string("nosuch.gif"), bad}) {
        // A new capture for each file keeps the log of one name out of the next one's check.
        StdIOCapture cap;
        Ref<String> name = String::create(file.c_str());
        EXPECT_FALSE(loadGif(name)) << file;
        EXPECT_TRUE(loadAnimatedGif(name).empty()) << file;
        std::string line = "resource not loaded: " + file + "\n";
        // Both loaders were called once and each logs the name as it was passed, so the same line
        // is expected twice.
        EXPECT_EQ(cap.text(), line + line);
    }
}
