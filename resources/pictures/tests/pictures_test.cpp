/*
 * Checks the embedded pictures against the build's manifest, the sizes in their names and the list
 * of names that are loaded. giflib serves as the reference: decodeAll turns each picture into
 * plain pixel vectors, one per frame, and reports those it cannot read. The tests then compare
 * these vectors with the program's own reader, and with each other to make sure that the states of
 * a button or drive picture can be told apart.
 */
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <cstring>
#include <map>
#include <set>
#include "PictureList.h"
#include "windowsys/gifdecoder/GifImage.h"

namespace {

// Every picture the screens and the start-up load by name.
const char* const LOADED[] = {
    "duplora.logo.gif",
    "dummyicon.gif",
    "opticon.gif",
    "opticonbig.gif",
    "cycle32.gif",
    "harddisk16.gif",
    "harddisk32.gif",
    "harddisk64x51.gif",
    "harddisk.mult.64x51.gif",
    "grayharddisk64x51.gif",
    "harddisk64x51mouse.gif",
    "image16.gif",
    "image32.gif",
    "image64x51.gif",
    "grayimage64x51.gif",
    "image64x51mouse.gif",
    "partition16.gif",
    "partition32.gif",
    "partition64x51.gif",
    "partition.mult.64x51.gif",
    "graypartition64x51.gif",
    "partition64x51mouse.gif",
    "bthelp.gif",
    "bthelp-m.gif",
    "bthelp-mp.gif",
    "bthelp-p.gif",
    "btclose.gif",
    "btclose-m.gif",
    "btclose-mp.gif",
    "btclose-p.gif",
    "btspeedtest.gif",
    "duplora.leancopyon.gif",
    "duplora.leancopyoff.gif",
    "duplora.leancopydisabled.gif",
    "run.gif",
    "duplora.icon.16.gif",
    "duplora.logo.ani.gif",
    "arrow_dd.gif",
    "arrow_dp.gif",
    "arrow_di.gif",
    "arrow_pd.gif",
    "arrow_pp.gif",
    "arrow_pi.gif",
    "arrow_id.gif",
    "arrow_ip.gif",
    "format16.gif",
    "defrag.32.gif",
    "zip.32.gif",
};

// The source that giflib reads from, and how far it has got. The bytes are borrowed and must
// outlive the open GIF.
struct Reader {
    const std::string* bytes;
    size_t at = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int n) {
    Reader* r = static_cast<Reader*>(gif->UserData);
    // The position never passes the end, so the subtraction cannot wrap. With 10 bytes, 8 of them
    // read and 5 wanted, 2 are copied; at the end the result is 0, which giflib takes as a failed
    // read.
    size_t k = std::min(size_t(n), r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, k);
    r->at += k;
    return int(k);
}

// A decoded picture: every frame as RGBA, transparent pixels 0.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::vector<uint32_t>> frames;
};

// Returns false with the reason in why. Frames are taken as whole pictures and not drawn over the
// one before, so a frame that covers only part of the picture is refused.
bool decode(const std::string& bytes, Decoded& out, std::string& why) {
    Reader r{&bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, readBytes, &err);
    if (!gif) {
        why = GifErrorString(err);
        return false;
    }
    // After a failure the loop below is skipped through ok, but control still reaches the close.
    bool ok = DGifSlurp(gif) == GIF_OK;
    if (!ok) why = GifErrorString(gif->Error);
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        GraphicsControlBlock gcb;
        // A frame without a graphics control block has no transparent colour; NO_TRANSPARENT_COLOR
        // is -1, which no pixel index equals.
        int transparent = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
        // A frame's own colour table takes precedence over the one shared by the file.
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        if (!map || img.ImageDesc.Left || img.ImageDesc.Top || img.ImageDesc.Width != out.width ||
            img.ImageDesc.Height != out.height) {
            why = "frame " + std::to_string(i) + " does not cover the picture or has no colours";
            ok = false;
            break;
        }
        std::vector<uint32_t> px(size_t(out.width) * out.height);
        for (size_t k = 0; k < px.size(); ++k) {
            int idx = img.RasterBits[k];
            // Skipped pixels keep the 0 that the vector was filled with; an index past the colour
            // table is treated like a transparent one.
            if (idx == transparent || idx >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[idx];
            // Alpha is the top byte, then red, green and blue. Opaque black becomes 0xFF000000 and
            // so stays distinct from a transparent 0.
            px[k] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        }
        out.frames.push_back(std::move(px));
    }
    // Closing frees giflib's frames and colour tables, so the pixels had to be copied out before.
    DGifCloseFile(gif, &err);
    return ok;
}

// A picture that is not embedded or does not decode is reported here and left out of the map.
// Tests therefore either skip it or fail when they ask for its first frame.
std::map<std::string, Decoded> decodeAll() {
    std::map<std::string, Decoded> all;
    for (const PictureEntry& e : builtPictures()) {
        Decoded d;
        std::string why;
        std::string bytes = embeddedBytes(e.name);
        if (!bytes.empty() && decode(bytes, d, why)) all[e.name] = std::move(d);
        else ADD_FAILURE() << e.name << ": " << (bytes.empty() ? "not embedded" : why);
    }
    return all;
}

TEST(Pictures, EveryLoadedPictureIsBuiltAndEmbedded) {
    std::set<std::string> built;
    for (const PictureEntry& e : builtPictures()) built.insert(e.name);
    for (const char* name : LOADED) {
        EXPECT_TRUE(built.count(name)) << name << " is not built";
        EXPECT_FALSE(embeddedBytes(name).empty()) << name << " is not embedded";
    }
    // With each loaded name found above, equal counts mean that the manifest holds no picture that
    // the list lacks.
    EXPECT_EQ(built.size(), std::size(LOADED));
}

TEST(Pictures, GiflibReadsEachAtTheSizeItsNameSays) {
    std::map<std::string, Decoded> all = decodeAll();
    for (const PictureEntry& e : builtPictures()) {
        auto it = all.find(e.name);
        // Already reported by decodeAll.
        if (it == all.end()) continue;
        const Decoded& d = it->second;
        EXPECT_EQ(d.width, e.width) << e.name;
        EXPECT_EQ(d.height, e.height) << e.name;
        EXPECT_EQ(int(d.frames.size()), e.frames) << e.name;
        int w, h;
        if (sizeFromName(e.name, w, h)) {
            EXPECT_EQ(d.width, w) << e.name;
            EXPECT_EQ(d.height, h) << e.name;
        }
        bool drawn = false;
        for (uint32_t p : d.frames.at(0)) drawn |= p != 0;
        // One pixel that is not 0 counts as drawn; dummyicon.gif must have none, and the others at
        // least one.
        EXPECT_EQ(drawn, e.name != "dummyicon.gif") << e.name;
    }
    // the two animations move, and the header buttons keep one size
    for (const char* anim : {"run.gif", "duplora.logo.ani.gif"}) {
        // Must stop the test when it fails, since frames 0 and 1 are indexed next; a picture
        // missing from the map has no frames at all.
        ASSERT_GE(all[anim].frames.size(), 2u) << anim;
        EXPECT_NE(all[anim].frames[0], all[anim].frames[1]) << anim;
    }
    EXPECT_EQ(all["bthelp.gif"].width, all["btclose-mp.gif"].width);
    // the step overview shows the options picture beside the 16-pixel ones
    EXPECT_EQ(all["opticon.gif"].width, 16);
    EXPECT_EQ(all["opticon.gif"].height, 16);
}

// The program's own reader, which the window start uses, sees each picture
// as giflib does: its size, its frames and its pixels.
TEST(Pictures, OurReaderReadsEachAsGiflibDoes) {
    std::map<std::string, Decoded> all = decodeAll();
    for (const PictureEntry& e : builtPictures()) {
        std::string bytes = embeddedBytes(e.name);
        Ref<GifImage> ours = GifImage::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(ours) << e.name;
        int w = e.width, h = e.height;
        sizeFromName(e.name, w, h);
        EXPECT_EQ(int(ours->width()), w) << e.name;
        EXPECT_EQ(int(ours->height()), h) << e.name;
        ASSERT_EQ(int(ours->frameCount()), e.frames) << e.name;
        auto it = all.find(e.name);
        if (it == all.end()) continue;
        for (u32 f = 0; f < ours->frameCount(); ++f) {
            Ref<Image> img = ours->frame(f);
            ASSERT_EQ(img->width(), ours->width()) << e.name;
            // A copy, so that transparent pixels can be set to 0 as decode leaves them; otherwise
            // leftover colours under them would count as differences.
            std::vector<uint32_t> px(img->pixels(), img->pixels() + size_t(img->width()) * img->height());
            for (uint32_t& p : px)
                if ((p >> 24) == 0) p = 0;  // transparent, whatever colour is left under it
            EXPECT_EQ(px, it->second.frames[f]) << e.name << " frame " << f;
        }
        // With the last argument true the reader must deliver a single frame, for the animations
        // too.
        Ref<GifImage> first = GifImage::decode(bytes.data(), bytes.size(), true);
        ASSERT_TRUE(first) << e.name;
        EXPECT_EQ(first->frameCount(), 1u) << e.name;
    }
}

// The states of a picture differ from each other, and the grey ones are grey.
TEST(Pictures, StatesAreDistinct) {
    std::map<std::string, Decoded> all = decodeAll();
    auto differ = [&](const char* a, const char* b) {
        // at(0) throws for a picture without frames, so a missing one fails the test and does not
        // pass as different.
        EXPECT_NE(all[a].frames.at(0), all[b].frames.at(0)) << a << " and " << b << " look the same";
    };
    for (const char* kind : {"harddisk", "partition", "image"}) {
        std::string k = kind;
        // For "harddisk" this compares harddisk64x51.gif with grayharddisk64x51.gif, and the next
        // line with harddisk64x51mouse.gif.
        differ((k + "64x51.gif").c_str(), ("gray" + k + "64x51.gif").c_str());
        differ((k + "64x51.gif").c_str(), (k + "64x51mouse.gif").c_str());
        for (uint32_t p : all["gray" + k + "64x51.gif"].frames.at(0)) {
            // Alpha is ignored; a transparent pixel is 0 in each channel and so passes as grey.
            uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            ASSERT_TRUE(r == g && g == b) << "gray" << k << "64x51.gif has colour";
        }
    }
    for (const char* b : {"bthelp", "btclose"}) {
        std::string n = b;
        std::set<std::vector<uint32_t>> states;
        // Equal pictures fall together in the set, so four entries mean that no two of the four
        // button states look the same.
        for (const char* s : {".gif", "-m.gif", "-p.gif", "-mp.gif"}) states.insert(all[n + s].frames.at(0));
        EXPECT_EQ(states.size(), 4u) << n;
    }
    differ("duplora.leancopyon.gif", "duplora.leancopyoff.gif");
    differ("duplora.leancopyoff.gif", "duplora.leancopydisabled.gif");
    std::set<std::vector<uint32_t>> arrows;
    for (const char* a : {"arrow_dd.gif", "arrow_dp.gif", "arrow_di.gif", "arrow_pd.gif", "arrow_pp.gif",
                          "arrow_pi.gif", "arrow_id.gif", "arrow_ip.gif"})
        arrows.insert(all[a].frames.at(0));
    // The same counting for the arrows: two alike would leave seven entries or fewer.
    EXPECT_EQ(arrows.size(), 8u);
}

}  // namespace
