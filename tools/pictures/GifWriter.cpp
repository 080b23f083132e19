/*
 * Turns frames into a GIF file. One palette is gathered over all frames before the file is opened,
 * because every pixel is written as an index into it. Palette entry i sits at index i + 1 of the
 * colour table, which keeps 0 free for see-through pixels. The first error is kept as text and
 * stops the writing, but the open file is still closed and the colour map freed.
 */
#include "GifWriter.h"
#include <gif_lib.h>
#include <algorithm>
#include <map>

namespace {

const int MAX_COLOURS = 255;  // index 0 is transparency

// A GIF pixel is either shown or not, so alpha is cut in the middle: 0x80 counts as opaque, 0x7F
// becomes transparent.
bool opaque(uint32_t p) { return (p >> 24) >= 0x80; }

struct Box {
    std::vector<uint32_t> colours;  // RGB, with repeats, so busy colours weigh more
};

// Channel c is 0 for red, 1 for green, 2 for blue: 0x3465A4 gives 0x34, 0x65 and 0xA4.
int component(uint32_t rgb, int c) { return int((rgb >> (16 - 8 * c)) & 0xFF); }

// Splits the box with the widest channel at its median until there are
// enough boxes; each box gives its mean colour.
std::vector<uint32_t> medianCut(std::vector<uint32_t> all) {
    std::vector<Box> boxes(1);
    boxes[0].colours = std::move(all);
    while (int(boxes.size()) < MAX_COLOURS) {
        int best = -1, bestChannel = 0, bestRange = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].colours.size() < 2) continue;
            for (int c = 0; c < 3; ++c) {
                int lo = 255, hi = 0;
                for (uint32_t p : boxes[i].colours)
                    lo = std::min(lo, component(p, c)), hi = std::max(hi, component(p, c));
                // bestRange starts at 0 and the test is strict, so a box of one repeated colour is
                // never picked; on a tie the earlier box and channel win.
                if (hi - lo > bestRange) best = int(i), bestChannel = c, bestRange = hi - lo;
            }
        }
        if (best < 0) break;
        // v refers into boxes, and push_back may move them, so both halves must be finished before
        // the new box is added. Five colours leave two in v and give three to upper.
        std::vector<uint32_t>& v = boxes[size_t(best)].colours;
        std::sort(v.begin(), v.end(),
                  [&](uint32_t a, uint32_t b) { return component(a, bestChannel) < component(b, bestChannel); });
        Box upper;
        upper.colours.assign(v.begin() + long(v.size() / 2), v.end());
        v.resize(v.size() / 2);
        boxes.push_back(std::move(upper));
    }
    std::vector<uint32_t> palette;
    for (const Box& b : boxes) {
        if (b.colours.empty()) continue;
        unsigned long sum[3] = {0, 0, 0};
        for (uint32_t p : b.colours)
            for (int c = 0; c < 3; ++c) sum[c] += unsigned(component(p, c));
        unsigned long n = b.colours.size();
        palette.push_back(uint32_t((sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n)));
    }
    return palette;
}

std::vector<uint32_t> paletteFor(const std::vector<Canvas>& frames) {
    std::vector<uint32_t> all;
    std::map<uint32_t, int> distinct;
    for (const Canvas& f : frames)
        for (uint32_t p : f.pixels)
            if (opaque(p)) {
                all.push_back(p & 0xFFFFFF);
                distinct[p & 0xFFFFFF] = 0;
            }
    // Up to 255 distinct colours are kept exactly, so nearest() later finds each at distance 0.
    // Without an opaque pixel the palette is empty and nearest() is not called.
    if (int(distinct.size()) <= MAX_COLOURS) {
        std::vector<uint32_t> exact;
        for (const auto& d : distinct) exact.push_back(d.first);
        return exact;
    }
    return medianCut(std::move(all));
}

int nearest(const std::vector<uint32_t>& palette, uint32_t rgb) {
    int best = 0;
    long bestDist = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        long d = 0;
        for (int c = 0; c < 3; ++c) {
            long diff = component(palette[i], c) - component(rgb, c);
            d += diff * diff;
        }
        if (bestDist < 0 || d < bestDist) best = int(i), bestDist = d;
    }
    return best;
}

std::string gifError(const char* what, int code) { return std::string(what) + ": " + GifErrorString(code); }

}  // namespace

std::string writeGif(const std::string& path, const std::vector<Canvas>& frames, int delay) {
    if (frames.empty()) return "no frames";
    int w = frames[0].width, h = frames[0].height;
    for (const Canvas& f : frames)
        if (f.width != w || f.height != h) return "frames of different sizes";
    std::vector<uint32_t> palette = paletteFor(frames);

    GifColorType colours[256] = {};
    colours[0] = {0xFF, 0x00, 0xFF};  // never shown: transparent
    for (size_t i = 0; i < palette.size(); ++i)
        colours[i + 1] = {GifByteType(component(palette[i], 0)), GifByteType(component(palette[i], 1)),
                          GifByteType(component(palette[i], 2))};
    // giflib accepts only powers of two as a map size, so all 256 entries are passed; those past
    // the palette stay black.
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (!map) return "no memory for the palette";

    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (!gif) {
        GifFreeMapObject(map);
        return gifError("cannot create the file", err);
    }
    // Extension blocks need GIF89a, and the version is written along with the screen descriptor,
    // so it must be set before that.
    EGifSetGifVersion(gif, true);
    std::string failure;
    // Once failure is set this returns false even for a call that succeeded, so chained calls stop
    // and the first message survives.
    auto check = [&](int rc, const char* what) {
        if (rc != GIF_OK && failure.empty()) failure = gifError(what, gif->Error);
        return failure.empty();
    };
    if (check(EGifPutScreenDesc(gif, w, h, 8, 0, map), "screen descriptor") && frames.size() > 1) {
        static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType loopForever[] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop extension") &&
            check(EGifPutExtensionBlock(gif, sizeof netscape, netscape), "loop extension") &&
            check(EGifPutExtensionBlock(gif, sizeof loopForever, loopForever), "loop extension") &&
            check(EGifPutExtensionTrailer(gif), "loop extension");
    }
    std::map<uint32_t, GifPixelType> cache;
    std::vector<GifPixelType> row(size_t(w), 0);
    for (size_t f = 0; f < frames.size() && failure.empty(); ++f) {
        GraphicsControlBlock gcb = {};
        // Clears each frame before the next one; otherwise its pixels would show through the
        // transparent parts of the following frame.
        gcb.DisposalMode = DISPOSE_BACKGROUND;
        gcb.UserInputFlag = false;
        gcb.DelayTime = frames.size() > 1 ? delay : 0;
        gcb.TransparentColor = 0;
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        if (!check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), "frame control") ||
            !check(EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr), "frame descriptor"))
            break;
        for (int y = 0; y < h && failure.empty(); ++y) {
            for (int x = 0; x < w; ++x) {
                uint32_t p = frames[f].at(x, y);
                if (!opaque(p)) {
                    row[size_t(x)] = 0;
                    continue;
                }
                auto it = cache.find(p & 0xFFFFFF);
                // A palette position of 0 to 254 becomes index 1 to 255, which still fits a byte
                // and never means transparent. The shared palette lets the cache serve all frames.
                if (it == cache.end())
                    it = cache.emplace(p & 0xFFFFFF, GifPixelType(nearest(palette, p & 0xFFFFFF) + 1)).first;
                row[size_t(x)] = it->second;
            }
            check(EGifPutLine(gif, row.data(), w), "pixels");
        }
    }
    // Closing frees gif, so its error comes back through err instead of gif->Error.
    if (EGifCloseFile(gif, &err) != GIF_OK && failure.empty()) failure = gifError("closing the file", err);
    GifFreeMapObject(map);
    return failure;
}
