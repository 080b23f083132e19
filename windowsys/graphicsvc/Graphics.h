#pragma once
#include <functional>
#include "Image.h"
#include "windowsys/fontloader/WinFont.h"

// The drawing target handed to paint handlers: an image, an origin (where the
// component's (0, 0) lies in the image) and a clip in the component's
// coordinates. Nothing is ever written outside the clip or the image.
// Colours are 0xRRGGBB and drawn opaque.
class Graphics : public virtual Object {
public:
    // Draws on the whole image, origin (0, 0).
    static Ref<Graphics> create(const Ref<Image>& target);

    // A target for a part of this one: the origin moved by offset, the clip
    // narrowed to clip (given in the new coordinates).
    Ref<Graphics> derive(const Point& offset, const Rect& clip) const;

    Point origin() const { return org; }
    // The clip in this target's coordinates.
    Rect clip() const { return clipArea.translate(-org.x, -org.y); }
    const Ref<Image>& image() const { return img; }

    void fillRect(const Rect& r, u32 colour);
    // The one-pixel outline of r.
    void drawRect(const Rect& r, u32 colour);
    // A one-pixel line, both end points included.
    void drawLine(s32 x1, s32 y1, s32 x2, s32 y2, u32 colour);
    void setPixel(s32 x, s32 y, u32 colour);
    // Text with its top-left corner at (x, y); the font's grey levels blend
    // the colour into what is there.
    void drawText(const Ref<WinFont>& font, const Ref<String>& text, s32 x, s32 y, u32 colour);
    void drawText(const Ref<WinFont>& font, const char* text, s32 x, s32 y, u32 colour);
    void drawChar(const Ref<WinFont>& font, u8 c, s32 x, s32 y, u32 colour);
    // The part src of the picture scaled into dst; its alpha blends it in.
    void drawImage(const Ref<Image>& picture, const Rect& src, const Rect& dst);
    void drawImage(const Ref<Image>& picture, s32 x, s32 y);

    // Asks for what was drawn since the last flush to reach the screen now
    // (update handlers draw outside the paint pass).
    void flush();
    // Receives the drawn area, in image coordinates, on flush.
    void setFlushHook(std::function<void(const Rect&)> hook) { flushHook = std::move(hook); }
    // Told of every text drawn (also when clipped away), with its rectangle
    // in this target's coordinates; the test driver finds texts so.
    void setTextSink(std::function<void(const char*, const Rect&)> sink) { textSink = std::move(sink); }

private:
    Graphics() = default;
    void touch(const Rect& imageArea) { drawn = drawn.unite(imageArea); }
    void blend(s32 ix, s32 iy, u32 colour, u32 alpha);

    Ref<Image> img;
    Point org;
    Rect clipArea;  // in image coordinates, inside the image
    Rect drawn;
    std::function<void(const Rect&)> flushHook;
    std::function<void(const char*, const Rect&)> textSink;
};
