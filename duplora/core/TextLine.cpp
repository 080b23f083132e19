/*
 * Shows a single line of text by attaching itself to a component as its paint and size handler.
 * The setters store a value and then ask for a repaint, a relayout or both, depending on whether
 * the value can change the requested size. Layout then calls back into size and drawing into
 * paint; both use contentWidth, so a change to how the content is measured affects both.
 */
#include "TextLine.h"
#include "platform/graphicsvc/Graphics.h"

namespace {
constexpr u32 NO_COLOUR = 0xFFFFFFFF;
constexpr s32 PICTURE_GAP = 6;

class TextLineImpl : public TextLine, public PaintHdlr, public SizeHdlr {
public:
    TextLineImpl(const Ref<String>& t, const Ref<WinFont>& f, u32 c)
        : box(Comp::create()), words(t ? t : String::create("")), font(f), colour(c) {
        // The count is held while the handlers are set, since no outside Ref exists yet and a
        // temporary Ref to this could otherwise delete the object on its release.
        lockRef();
        box->setPaintHdlr(Ref<PaintHdlr>(this));
        box->setSizeHdlr(Ref<SizeHdlr>(this));
        box->setTransparent(true);
        box->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        unlockRef();
    }
    Ref<Comp> comp() override { return box; }
    void setText(const Ref<String>& t) override {
        Ref<String> next = t ? t : String::create("");
        if (next->str() == words->str()) return;
        words = next;
        box->relayout();
        box->repaint();
    }
    Ref<String> text() override { return words; }
    void setFont(const Ref<WinFont>& f) override {
        font = f;
        box->relayout();
        box->repaint();
    }
    void setColour(u32 c) override {
        if (c == colour) return;
        colour = c;
        box->repaint();
    }
    void setPicture(const Ref<Image>& p) override {
        picture = p;
        box->relayout();
        box->repaint();
    }
    void setBackground(u32 c) override {
        background = c;
        box->setTransparent(c == NO_COLOUR);
        box->repaint();
    }
    void setTextAlignment(u32 a) override {
        align = a;
        box->repaint();
    }
    void setMinWidth(u32 w) override {
        minWidth = w;
        box->relayout();
    }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = box->size();
        if (background != NO_COLOUR) g->fillRect(Rect(Point(), d), background);
        s32 x = 2;
        u32 w = contentWidth();
        // With d.w 100 and w 40, right gives x 60 and centre 30; content that does not fit starts
        // at 2, so its beginning stays visible.
        if (align == Comp::ALIGN_RIGHT && d.w > w) x = s32(d.w - w);
        else if (align == Comp::ALIGN_HCENTRE && d.w > w) x = s32(d.w - w) / 2;
        if (picture) {
            // Signed arithmetic lets a picture taller than the box start above it: heights 10 and
            // 16 give -3, where unsigned values would wrap.
            g->drawImage(picture, x, (s32(d.h) - s32(picture->height())) / 2);
            x += s32(picture->width()) + PICTURE_GAP;
        }
        if (font && words->length() > 0)
            g->drawText(font, words, x, (s32(d.h) - s32(font->height())) / 2, box->isEnabled() ? colour : 0x808080);
    }
    Dim size(u32, const Dim&) override {
        u32 h = font ? font->height() + 2 : 0;
        if (picture && picture->height() > h) h = picture->height();
        u32 w = contentWidth() + 4;
        return Dim(w < minWidth ? minWidth : w, h);
    }
    u32 heightForWidth(u32) override { return size(1, Dim()).h; }
    u32 widthForHeight(u32) override { return size(1, Dim()).w; }

private:
    u32 contentWidth() const {
        u32 w = font ? font->width(words) : 0;
        // The gap counts just between picture and text: 30 + 16 + 6 = 52, but 16 for the picture
        // alone.
        if (picture) w += picture->width() + (w ? PICTURE_GAP : 0);
        return w;
    }
    Ref<Comp> box;
    Ref<String> words;
    Ref<WinFont> font;
    Ref<Image> picture;
    u32 colour;
    u32 background = NO_COLOUR;
    u32 align = Comp::ALIGN_LEFT;
    u32 minWidth = 0;
};
}

Ref<TextLine> TextLine::create(const Ref<String>& text, const Ref<WinFont>& font, u32 colour) {
    return Ref<TextLine>(new TextLineImpl(text, font, colour));
}
