/*
 * Loads a bitmap font in two steps: create fetches the bytes by name, and parse checks them and
 * builds the width and offset tables that glyph lookup and text measuring index directly. Both
 * return null on failure, but only create writes a log line.
 */
#include "WinFont.h"
#include <cstdlib>
#include <cstring>
#include "platform/system/ResourceFile.h"
#include "platform/system/Stream.h"

namespace {
constexpr char MAGIC[6] = {'D', 'P', 'L', 'F', 'N', 'T'};
constexpr size_t HEADER = 10;

void report(const std::string& line) {
    std::string l = "WinFont: " + line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}

// The largest font file: 256 glyphs of 64 x 64 and the header.
constexpr size_t MAX_FILE = 10 + 256 + 256 * 64 * 64;
}

Ref<WinFont> WinFont::parse(const void* data, size_t size) {
    const u8* b = static_cast<const u8*>(data);
    // The size is tested before any byte is read: the header and the width table need 10 + 256 =
    // 266 bytes.
    if (!b || size < HEADER + 256 || std::memcmp(b, MAGIC, 6) != 0 || b[6] != 1) return nullptr;
    u32 height = b[7], ascent = b[8];
    if (height == 0 || height > MAX_HEIGHT || ascent > height) return nullptr;
    Ref<WinFont> f(new WinFont());
    f->h = height;
    f->asc = ascent;
    size_t total = 0;
    for (u32 c = 0; c < 256; ++c) {
        u32 w = b[HEADER + c];
        if (w > MAX_WIDTH) return nullptr;
        f->widths[c] = w;
        // The offset is the sum of the cells before this one: at height 10, widths 5 and 6 give
        // offsets 0 and 50, and a total of 110.
        f->offsets[c] = total;
        total += size_t(w) * height;
    }
    // The exact match keeps each glyph's cell within the bytes copied below.
    if (size != HEADER + 256 + total) return nullptr;
    f->cells.assign(b + HEADER + 256, b + size);
    return f;
}

Ref<WinFont> WinFont::create(const Ref<String>& name) {
    if (!name) return nullptr;
    std::string bytes, why;
    bool found = ResourceFile::read(name->str(), MAX_FILE, bytes, why);
    const char* dir = std::getenv("VELNAR_FONTS");
    // A name with a slash is not tried in the folder, so "../x" cannot lead out of it.
    if (!found && dir && *dir && name->str().find('/') == std::string::npos)
        found = ResourceFile::read(std::string(dir) + "/" + name->str(), MAX_FILE, bytes, why);
    if (!found) {
        report("font \"" + name->str() + "\" " + why);
        return nullptr;
    }
    Ref<WinFont> f = parse(bytes.data(), bytes.size());
    if (!f) report("font \"" + name->str() + "\" is damaged");
    return f;
}

Ref<WinFont> WinFont::create(const char* name) { return create(String::create(name)); }

u32 WinFont::width(const char* text, u32 length) const {
    u32 w = 0;
    // The cast matters where char is signed: 0xE9 would otherwise become a negative index.
    for (u32 i = 0; i < length; ++i) w += widths[u8(text[i])];
    return w;
}

u32 WinFont::width(const char* text) const { return text ? width(text, u32(std::strlen(text))) : 0; }

u32 WinFont::width(const Ref<String>& text) const { return text ? width(text->cstr(), text->length()) : 0; }
