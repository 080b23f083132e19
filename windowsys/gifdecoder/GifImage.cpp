/*
 * Turns GIF bytes into full-screen ARGB pictures, one per frame, with giflib reading from memory
 * through a callback. The decode loop walks the records: a graphics control extension fills a
 * Control, the next image record is drawn with it onto a shared canvas, and a copy of that canvas
 * is stored. The disposal mode then decides what the following frame starts from, and the control
 * is reset. Damage ends the loop but keeps the frames already stored.
 */
#include "GifImage.h"
#include <cstring>
#include <string>
#include <gif_lib.h>
#include "platform/system/ResourceFile.h"
#include "platform/system/Stream.h"

namespace {
constexpr size_t MAX_FILE = 32u << 20;

// A read position over the caller's bytes. They are not copied, so they must stay alive while
// giflib reads.
struct Source {
    const u8* data;
    size_t size;
    size_t pos;
};

int readBytes(GifFileType* gif, GifByteType* out, int n) {
    Source* s = static_cast<Source*>(gif->UserData);
    if (n <= 0) return 0;
    // pos never passes size, so the subtraction cannot wrap. At the end of the data take is 0, and
    // giflib treats the short count as a failed read.
    size_t take = std::min(size_t(n), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, take);
    s->pos += take;
    return int(take);
}

void report(const std::string& line) {
    std::string l = "GifImage: " + line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}

// The defaults serve a frame that has no graphics control before it.
struct Control {
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    u32 delayMs = 0;
};

// Closes the decoder on each way out of decode. It is declared after the Source there, so it is
// destroyed first.
struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int e;
        if (gif) DGifCloseFile(gif, &e);
    }
};
// An extension block: a graphics control sets the next frame's control.
// False when the block is damaged.
bool readExtension(GifFileType* gif, Control& ctl) {
    int code;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
    // ext[0] holds the block's length and the data starts at ext + 1, so shorter blocks are passed
    // over.
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        ctl.disposal = gcb.DisposalMode;
        ctl.transparent = gcb.TransparentColor;
        // GIF counts delays in hundredths of a second: 25 becomes 250 ms.
        ctl.delayMs = u32(gcb.DelayTime) * 10;
    }
    // The remaining sub-blocks must be read until ext turns null, or the next record would be
    // looked for inside this extension.
    while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
    return true;
}

// Decodes the frame just described onto the canvas. Each row goes onto the
// screen as it is decoded: only the part of the frame that lies on the
// screen is kept. False when its data is damaged.
bool drawFrame(GifFileType* gif, const Control& ctl, const Ref<Image>& canvas, std::vector<GifByteType>& line) {
    const GifImageDesc& d = gif->Image;
    // A frame's own palette takes precedence over the one shared by the file.
    ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    const s64 w = s64(canvas->width()), h = s64(canvas->height());
    line.assign(size_t(d.Width), 0);
    auto putRow = [&](int y) {
        s64 cy = s64(d.Top) + y;
        // Only the drawing is skipped: the row has already been decoded, which the compressed
        // stream needs to reach the rows after it.
        if (cy >= h) return;
        for (int x = 0; x < d.Width; ++x) {
            s64 cx = s64(d.Left) + x;
            if (cx >= w) break;
            int index = line[size_t(x)];
            if (index == ctl.transparent) continue;
            if (!map || index >= map->ColorCount) continue;  // no colour for it: left as it was
            const GifColorType& c = map->Colors[index];
            canvas->setPixel(s32(cx), s32(cy), 0xFF000000u | (u32(c.Red) << 16) | (u32(c.Green) << 8) | c.Blue);
        }
    };
    bool ok = true;
    if (d.Interlace) {
        // Interlaced rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then
        // 2 and 6, then 1, 3, 5, 7 and 9.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ok; ++pass)
            for (int y = start[pass]; y < d.Height && ok; y += step[pass])
                if ((ok = DGifGetLine(gif, line.data(), d.Width) != GIF_ERROR)) putRow(y);
    } else {
        for (int y = 0; y < d.Height && ok; ++y)
            if ((ok = DGifGetLine(gif, line.data(), d.Width) != GIF_ERROR)) putRow(y);
    }
    return ok;
}
}  // namespace

Ref<GifImage> GifImage::decode(const void* data, size_t size, bool firstOnly) {
    if (!data || size < 13) {
        report("not a GIF");
        return nullptr;
    }
    Source src{static_cast<const u8*>(data), size, 0};
    int err = 0;
    GifCloser gc{DGifOpen(&src, readBytes, &err)};
    GifFileType* gif = gc.gif;
    if (!gif) {
        report(std::string("cannot open: ") + GifErrorString(err));
        return nullptr;
    }
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || u32(gif->SWidth) > Image::MAX_SIDE ||
        u32(gif->SHeight) > Image::MAX_SIDE) {
        report("bad screen size");
        return nullptr;
    }
    Ref<GifImage> out(new GifImage());
    out->w = u32(gif->SWidth);
    out->h = u32(gif->SHeight);
    const u64 screenPixels = u64(out->w) * out->h;
    // Starts fully transparent. Creation can still fail after the side checks, because the pixel
    // total has its own limit.
    Ref<Image> canvas = Image::create(out->w, out->h, 0);
    if (!canvas) {
        report("bad screen size");
        return nullptr;
    }
    Control ctl;
    std::vector<GifByteType> line;
    // Each stored frame costs a whole screen, however small its own area. A 1024 x 1024 screen
    // takes 1 << 20 pixels of the 64 << 20, so 64 frames fit.
    u64 budget = MAX_TOTAL_PIXELS;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;  // a cut file keeps the frames it has
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!readExtension(gif, ctl)) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0 || u32(d.Width) > Image::MAX_SIDE || u32(d.Height) > Image::MAX_SIDE ||
            d.Left < 0 || d.Top < 0) {
            report("bad frame size");
            break;
        }
        if (out->frames.size() >= MAX_FRAMES || budget < screenPixels) {
            report("too many frames");
            break;
        }
        budget -= screenPixels;
        // Must be saved before drawing changes the canvas. Other disposal modes do not need the
        // copy.
        Ref<Image> before = ctl.disposal == DISPOSE_PREVIOUS ? canvas->copy() : nullptr;
        if (!drawFrame(gif, ctl, canvas, line)) {
            report("damaged frame data");
            // The canvas may hold some rows of this frame by now, so it is not stored.
            break;
        }
        // A copy is needed because later frames go on drawing on the same canvas.
        out->frames.push_back(canvas->copy());
        out->delays.push_back(ctl.delayMs);
        if (firstOnly) break;
        // What the next frame starts from.
        if (ctl.disposal == DISPOSE_BACKGROUND) {
            // The frame may reach past the screen, so its area is cut to the canvas before
            // clearing.
            Rect area = Rect::ofSize(d.Left, d.Top, u32(d.Width), u32(d.Height)).intersect(canvas->bounds());
            for (s32 y = area.y1; y <= area.y2; ++y)
                for (s32 x = area.x1; x <= area.x2; ++x) canvas->setPixel(x, y, 0);
        } else if (ctl.disposal == DISPOSE_PREVIOUS && before) {
            canvas = before;
        }
        // A control applies to one frame; without the reset its delay, transparency and disposal
        // would carry over.
        ctl = Control();
    }
    if (out->frames.empty()) {
        report("no frame");
        return nullptr;
    }
    return out;
}

Ref<GifImage> GifImage::load(const Ref<String>& name, bool firstOnly) {
    if (!name) return nullptr;
    std::string bytes, why;
    if (!ResourceFile::read(name->str(), MAX_FILE, bytes, why)) {
        report("picture \"" + name->str() + "\" " + why);
        return nullptr;
    }
    // bytes lives until decode returns, which is long enough because the frames hold their own
    // pixels.
    return decode(bytes.data(), bytes.size(), firstOnly);
}
