#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <gif_lib.h>
#include "windowsys/gifdecoder/GifImage.h"

namespace {
class GifTest : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/giftestXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string bytesOf(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir;
};

struct FrameSpec {
    int left, top, w, h;
    int colour;       // palette index filling the frame
    int transparent;  // palette index that is transparent, or -1
    int disposal;
    int delayCs;
    int holeIndex;  // one pixel at (0, 0) of the frame with this index, or -1
};

// Writes a 4 x 4 GIF with the palette black, red, green, blue through giflib's encoder.
bool writeGif(const std::string& path, const std::vector<FrameSpec>& frames) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
    if (!g) return false;
    EGifSetGifVersion(g, true);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    bool ok = EGifPutScreenDesc(g, 4, 4, 2, 0, map) == GIF_OK;
    for (const FrameSpec& f : frames) {
        GraphicsControlBlock gcb;
        gcb.DisposalMode = f.disposal;
        gcb.UserInputFlag = false;
        gcb.DelayTime = f.delayCs;
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        ok = ok && EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
        ok = ok && EGifPutImageDesc(g, f.left, f.top, f.w, f.h, false, nullptr) == GIF_OK;
        std::vector<GifPixelType> row(size_t(f.w), GifPixelType(f.colour));
        for (int y = 0; y < f.h && ok; ++y) {
            std::vector<GifPixelType> r = row;
            if (y == 0 && f.holeIndex >= 0) r[0] = GifPixelType(f.holeIndex);
            ok = EGifPutLine(g, r.data(), f.w) == GIF_OK;
        }
    }
    ok = EGifCloseFile(g, &err) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}

u32 at(const Ref<Image>& img, s32 x, s32 y) { return img->pixel(x, y); }
}

TEST_F(GifTest, FramesComposeWithTransparencyAndDisposal) {
    std::string path = dir + "/anim.gif";
    ASSERT_TRUE(
        writeGif(path, {
                           {0, 0, 4, 4, 1, -1, DISPOSE_DO_NOT, 10, -1},    // all red
                           {1, 1, 2, 2, 2, 0, DISPOSE_BACKGROUND, 20, 0},  // green square with a transparent corner
                           {0, 0, 1, 1, 3, -1, DISPOSE_PREVIOUS, 30, -1},  // blue dot, then undone
                           {3, 3, 1, 1, 3, -1, DISPOSE_DO_NOT, 0, -1},     // blue dot bottom right
                       }));
    std::string bytes = bytesOf(path);
    Ref<GifImage> gif = GifImage::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->frameCount(), 4u);
    EXPECT_EQ(gif->width(), 4u);
    EXPECT_EQ(gif->delay(0), 100u);
    EXPECT_EQ(gif->delay(2), 300u);
    const u32 RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF0000FFu;
    EXPECT_EQ(at(gif->frame(0), 2, 2), RED);
    EXPECT_EQ(at(gif->frame(1), 1, 1), RED);  // transparent pixel shows the frame below
    EXPECT_EQ(at(gif->frame(1), 2, 2), GREEN);
    EXPECT_EQ(at(gif->frame(2), 0, 0), BLUE);
    EXPECT_EQ(at(gif->frame(2), 2, 2), 0u);  // the green square was disposed to the background
    EXPECT_EQ(at(gif->frame(2), 3, 0), RED);
    EXPECT_EQ(at(gif->frame(3), 0, 0), RED);  // the blue dot was undone
    EXPECT_EQ(at(gif->frame(3), 3, 3), BLUE);
    Ref<GifImage> first = GifImage::decode(bytes.data(), bytes.size(), true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frameCount(), 1u);
}

TEST_F(GifTest, ImageMagickAnimationDecodes) {
    std::string path = dir + "/im.gif";
    std::string cmd = "convert -delay 25 -size 5x3 xc:'#ff0000' xc:'#0000ff' xc:'#00ff00' -loop 0 " + path + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ImageMagick's convert is needed";
    Ref<GifImage> gif = GifImage::load(String::create(path));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->frameCount(), 3u);
    EXPECT_EQ(gif->width(), 5u);
    EXPECT_EQ(gif->height(), 3u);
    EXPECT_EQ(gif->delay(1), 250u);
    EXPECT_EQ(at(gif->frame(0), 4, 2), 0xFFFF0000u);
    EXPECT_EQ(at(gif->frame(1), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(gif->frame(2), 2, 1), 0xFF00FF00u);
    // A transparent picture keeps alpha 0 where it is transparent.
    std::string tpath = dir + "/t.gif";
    cmd = "convert -size 3x3 xc:none -fill '#ffffff' -draw 'point 1,1' " + tpath + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Ref<GifImage> t = GifImage::load(String::create(tpath));
    ASSERT_TRUE(t);
    EXPECT_EQ(at(t->first(), 0, 0) >> 24, 0u);
    EXPECT_EQ(at(t->first(), 1, 1), 0xFFFFFFFFu);
}

TEST_F(GifTest, DamagedAndOversizedFilesGiveNullOrTheGoodFrames) {
    std::string path = dir + "/two.gif";
    ASSERT_TRUE(
        writeGif(path, {{0, 0, 4, 4, 1, -1, DISPOSE_DO_NOT, 0, -1}, {0, 0, 4, 4, 2, -1, DISPOSE_DO_NOT, 0, -1}}));
    std::string good = bytesOf(path);
    EXPECT_TRUE(GifImage::decode(nullptr, 0).isNull());
    EXPECT_TRUE(GifImage::decode("GIF89a", 6).isNull());
    std::string junk(200, '\x55');
    EXPECT_TRUE(GifImage::decode(junk.data(), junk.size()).isNull());
    // Cut inside the second frame: the first one stays.
    std::string cut = good.substr(0, good.size() - 6);
    Ref<GifImage> part = GifImage::decode(cut.data(), cut.size());
    ASSERT_TRUE(part);
    EXPECT_EQ(part->frameCount(), 1u);
    // Cut inside the first frame: nothing usable.
    std::string early = good.substr(0, 40);
    EXPECT_TRUE(GifImage::decode(early.data(), early.size()).isNull());
    // A screen of 65535 x 65535 is refused before anything is allocated.
    std::string huge = good;
    huge[6] = huge[7] = huge[8] = huge[9] = '\xff';
    EXPECT_TRUE(GifImage::decode(huge.data(), huge.size()).isNull());
    // A frame declared far larger than the file is refused or cut, never read past the data.
    std::string big = good;
    size_t desc = big.find('\x2c');
    ASSERT_NE(desc, std::string::npos);
    big[desc + 5] = big[desc + 6] = big[desc + 7] = big[desc + 8] = '\x7f';
    Ref<GifImage> b = GifImage::decode(big.data(), big.size());
    if (b) { EXPECT_LE(b->frameCount(), 2u); }
}
