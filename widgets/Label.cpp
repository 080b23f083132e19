/*
 * Paints a line of text in one font and colour, cut to the component's width. The free functions
 * shortenedText, changeFont and changeText carry the logic and work on any component; the last two
 * take the caller's field by reference and replace it, asking for layout or paint only as needed.
 * The label itself answers size requests from its text and font.
 */
#include "Label.h"
#include "TextRules.h"
#include "ThemableComp.h"
#include "WidgetLib.h"

// Text that fits, or a null text or font, comes back as it is. When even the dots are too wide,
// the dots alone are returned.
Ref<String> shortenedText(const Ref<WinFont>& font, const Ref<String>& text, u32 width) {
    if (!text || !font || font->width(text) <= width) return text;
    static const char* const DOTS = "...";
    u32 dots = font->width(DOTS);
    // The start of the text keeps losing its last character until it fits
    // with the dots; the widths are summed once, so long texts cost no more.
    u32 n = text->length();
    // With ten characters of 7, dots of 9 and a width of 50, five characters stay: 35 + 9 fits, 42
    // + 9 does not.
    u64 w = font->width(text);
    while (n > 0 && w + dots > width) w -= font->charWidth(u8(text->charAt(--n)));
    return String::create(text->str().substr(0, n) + DOTS);
}

void changeFont(const Ref<Comp>& comp, Ref<WinFont>& font, const Ref<WinFont>& next) {
    if (next == font) return;
    // Stored before relayout, so that a size request made during it sees the new font.
    font = next;
    comp->relayout();
    comp->repaint();
}

void changeText(const Ref<Comp>& comp, Ref<String>& text, const Ref<String>& next, const Ref<WinFont>& font) {
    if (!next && !text) return;
    // Equal text takes over the new object without layout or paint.
    if (next && text && next->equalsExact(text)) {
        text = next;
        return;
    }
    // Must be worked out before text is replaced. A new text of equal width keeps the layout; a
    // null on either side counts as a change of size.
    bool resized = !next || !text || !font || font->width(next) != font->width(text);
    text = next;
    if (resized) comp->relayout();
    comp->repaint();
}

namespace {
class LabelImpl : public Label, public PaintHdlr, public UpdateHdlr, public SizeHdlr {
public:
    explicit LabelImpl(const Ref<String>& t) : c(Comp::create()), txt(t), fnt(WidgetLib::defaultFont()) {
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setUpdateHdlr(Ref<UpdateHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setClassName(widgetClassName("Label"));
        c->setTransparent(true);
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Ref<String> text() override { return txt; }
    void setText(const Ref<String>& t) override { changeText(c, txt, t, fnt); }
    bool ellipsis() override { return dots; }
    // Affects only the size asked for with kind 0; draw shortens text that is too wide in either
    // case.
    void setEllipsis(bool on) override { dots = on; }
    Ref<WinFont> font() override { return fnt; }
    void setFont(const Ref<WinFont>& f) override { changeFont(c, fnt, f); }
    u32 color() override { return colour; }
    void setColor(u32 value) override {
        // A colour does not alter the size, so no layout is needed.
        if (value == colour) return;
        colour = value;
        c->refresh();
    }

    Dim size(u32 kind, const Dim&) override {
        Dim t = textSize();
        if (kind == 0 && dots && fnt) {
            // The label may shrink to its dots: text 70 wide with dots of 9 answers 9, but text of
            // 7 keeps 7.
            u32 w = fnt->width("...");
            if (w < t.w) return Dim(w, t.h);
        }
        return t;
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override { draw(g); }
    void update(const Ref<Graphics>& g) override {
        if (!draw(g)) return;
        g->flush();
        // The label is transparent: the next paint pass draws it again over
        // its background, so that no trace of the old colour stays.
        c->repaint();
    }

private:
    Dim textSize() const {
        u32 h = fnt ? fnt->height() : 0;
        if (!txt) return Dim(1, h);
        return Dim(fnt ? fnt->width(txt) : 0, h);
    }
    bool draw(const Ref<Graphics>& g) {
        if (!txt || !fnt) return false;
        // Shortened afresh for each drawing; txt stays whole, so a wider component shows more of
        // it again.
        g->drawText(fnt, shortenedText(fnt, txt, c->size().w), 0, 0, colour);
        return true;
    }

    Ref<Comp> c;
    Ref<String> txt;
    Ref<WinFont> fnt;
    u32 colour = 0;
    bool dots = false;
};
}  // namespace

Ref<Label> Label::create() { return create(String::create("")); }

Ref<Label> Label::create(const Ref<String>& text) { return Ref<Label>(new LabelImpl(text)); }
