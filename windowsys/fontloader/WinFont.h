#pragma once
#include <string>
#include <vector>
#include "platform/system/String.h"

// A bitmap font of ours (".fnt"): 256 Latin-1 glyphs of one height, each a
// cell of its advance width with grey levels 0 (paper) to 255 (ink).
//
// File layout, all single bytes:
//   "DPLFNT", version 1, height (1..64), ascent (<= height), 0
//   256 advance widths (0..64), for the characters 0 to 255
//   the glyphs in character order, each width x height grey bytes, row by row
// The file is exactly that long; anything else is refused.
class WinFont : public virtual Object {
public:
    static constexpr u32 MAX_HEIGHT = 64;
    static constexpr u32 MAX_WIDTH = 64;

    // From the embedded file system, else from the font folder (VELNAR_FONTS)
    // or the path as given; null, with a line on the debug channel, when the
    // file is missing or damaged.
    static Ref<WinFont> create(const Ref<String>& name);
    static Ref<WinFont> create(const char* name);
    // Null when the bytes are not a font of ours.
    static Ref<WinFont> parse(const void* data, size_t size);

    u32 height() const { return h; }
    u32 ascent() const { return asc; }
    u32 charWidth(u8 c) const { return widths[c]; }
    u32 width(const Ref<String>& text) const;
    u32 width(const char* text, u32 length) const;
    u32 width(const char* text) const;
    // The grey cell of a character: charWidth(c) x height() bytes.
    const u8* glyph(u8 c) const { return cells.data() + offsets[c]; }

private:
    WinFont() = default;
    u32 h = 0;
    u32 asc = 0;
    u32 widths[256] = {};
    size_t offsets[256] = {};
    std::vector<u8> cells;
};
