/*
 * Breaks paragraphs into lines that fit the component's width and draws them with the chosen
 * alignment. Each layout event runs wrap, which fills the list of lines and, beside it, a flag per
 * line telling whether its paragraph goes on; finishLines then trims the lines and takes their
 * size. That size feeds the size handler, so a changed height leads to another layout. Painting
 * uses the stored lines and does no wrapping of its own.
 */
#include "MultiTextLabel.h"
#include <algorithm>
#include "TextRules.h"
#include "ThemableComp.h"
#include "WidgetLib.h"

namespace {
class MultiTextLabelImpl : public MultiTextLabel, public SizeHdlr, public PaintHdlr, public EventHdlr {
public:
    MultiTextLabelImpl(const Ref<TVector<Ref<String>>>& p, u32 align)
        : c(Comp::create()), paragraphs(p), alignment(align), fnt(WidgetLib::defaultFont()) {
        // Held until all handlers are set, since the temporary Refs to this object would otherwise
        // be the only ones.
        lockRef();
        c->setTransparent(false);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setClassName(widgetClassName("MultiTextLabel"));
        c->layoutNode()->add(Ref<EventHdlr>(this));
        measure();
        // Nothing is wrapped before the first layout, so the size handler starts from the
        // unwrapped size.
        wrapped = natural;
        c->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Ref<WinFont> font() override { return fnt; }
    void setFont(const Ref<WinFont>& f) override { changeFont(c, fnt, f); }
    u32 color() override { return colour; }
    void setColor(u32 v) override {
        if (v == colour) return;
        colour = v;
        c->repaint();
    }
    void setLines(const Ref<TVector<Ref<String>>>& p) override {
        paragraphs = p;
        measure();
    }
    Ref<TVector<Ref<String>>> lines() override { return paragraphs; }

    void measure() override {
        u64 w = 0;
        u32 n = paragraphs ? paragraphs->size() : 0;
        // The sum is kept in 64 bits and capped on storing, so very long texts give the largest
        // u32 instead of wrapping to a small width.
        for (u32 i = 0; i < n; ++i) w += width(paragraphs->get(i));
        natural = Dim(u32(std::min<u64>(w, ALL_ONES32)), sat(u64(n) * height()));
    }

    void finishLines() override {
        u32 widest = 0;
        for (std::string& l : out) {
            // Trims spaces at both ends, where wrapping leaves them: "  ab " has its first letter
            // at 2 and its last at 3, so 2 characters are kept. A line of spaces becomes empty but
            // still counts in the height.
            size_t a = l.find_first_not_of(' ');
            l = a == std::string::npos ? std::string() : l.substr(a, l.find_last_not_of(' ') - a + 1);
            widest = std::max(widest, width(l));
        }
        wrapped = Dim(widest, sat(u64(out.size()) * height()));
    }

    // Adds character by character and starts a line when the next one would pass the edge or when
    // a whole word had better move. With characters 10 wide and 50 of room, "abc defg" has used 40
    // at the d; the word needs 40, only 10 are left, so it moves down. In "abc defghi" the word
    // needs 60 and fits on no line, so it starts at once and breaks after the d.
    void wrap() override {
        out.clear();
        goesOn.clear();
        u32 n = paragraphs ? paragraphs->size() : 0;
        u64 room = c->size().w;
        for (u32 i = 0; i < n; ++i) {
            Ref<String> para = paragraphs->get(i);
            const std::string p = para ? para->str() : std::string();
            // Each paragraph opens a line even when it is null or empty, which then shows as a
            // blank line.
            out.emplace_back();
            goesOn.push_back(1);
            u64 x = 0;
            for (size_t j = 0; j < p.size(); ++j) {
                u8 ch = u8(p[j]);
                u32 cw = fnt ? fnt->charWidth(ch) : 0;
                bool wordMoves = false;
                // Only the first letter of a word that follows a space can move the word; later
                // letters are checked against the edge alone.
                if (ch != ' ' && j > 0 && p[j - 1] == ' ') {
                    size_t end = p.find(' ', j);
                    u64 word = width(p.substr(j, end == std::string::npos ? std::string::npos : end - j));
                    // A single character wider than the room makes x exceed it, and the unsigned
                    // difference would then wrap.
                    u64 left = room > x ? room - x : 0;
                    wordMoves = left < word && word <= room;
                }
                x += cw;
                if (x > room || wordMoves) {
                    out.emplace_back(1, char(ch));
                    goesOn.push_back(1);
                    x = cw;
                } else {
                    out.back() += char(ch);
                }
            }
            // The last line of a paragraph is marked as ending, which keeps justify from spreading
            // it.
            goesOn.back() = 0;
        }
        if (!goesOn.empty()) goesOn.back() = 0;
        finishLines();
    }
    void rewrap() override { wrap(); }
    u32 wrappedCount() override { return u32(out.size()); }
    Ref<String> wrappedLine(u32 index) override { return index < out.size() ? String::create(out[index]) : nullptr; }

    // Every layout wraps anew; a new height asks the parent for room.
    void event(const Ref<EventNode>&, const Ref<Event>&) override {
        u32 before = wrapped.h;
        wrap();
        // The test for a changed height ends the cycle: an unconditional relayout would make each
        // layout ask for the next.
        if (wrapped.h != before) c->relayout();
        c->repaint();
    }

    Dim size(u32 kind, const Dim&) override {
        // The height is that of the last wrap for every kind; only the width differs.
        if (kind == 0) return Dim(32, wrapped.h);
        if (kind == 1) return wrapped;
        return Dim(Dim::UNBOUNDED, wrapped.h);
    }
    u32 heightForWidth(u32) override { return natural.h; }
    u32 widthForHeight(u32) override { return natural.w; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        if (!fnt) return;
        u32 w = c->size().w;
        s32 y = 0;
        for (size_t i = 0; i < out.size(); ++i, y += s32(height())) {
            const std::string& s = out[i];
            u32 tw = width(s);
            switch (alignment) {
            case LEFT: g->drawText(fnt, s.c_str(), 0, y, colour); break;
            case CENTRE: g->drawText(fnt, s.c_str(), s32((w - tw) / 2), y, colour); break;
            case RIGHT: g->drawText(fnt, s.c_str(), s32(w - tw), y, colour); break;
            default: justify(g, s, w, tw, goesOn[i], y); break;
            }
        }
    }

private:
    u32 height() const { return fnt ? fnt->height() : 0; }
    u32 width(const std::string& s) const { return fnt ? fnt->width(s.c_str(), u32(s.size())) : 0; }
    u32 width(const Ref<String>& s) const { return fnt && s ? fnt->width(s) : 0; }
    static u32 sat(u64 v) { return u32(std::min<u64>(v, ALL_ONES32)); }

    // Lines that go on in the next one are spread over the width: each space
    // grows by up to one space's width, and what is still free is shared by
    // the gaps between the characters. Short lines, lines with much room
    // left and last lines of a paragraph stay left-aligned.
    void justify(const Ref<Graphics>& g, const std::string& s, u32 w, u32 tw, u8 continues, s32 y) {
        if (s.empty()) return;
        u32 free = w > tw ? w - tw : 0;
        if (free >= tw * 3 / 10 || s.size() <= 10 || !continues) {
            g->drawText(fnt, s.c_str(), 0, y, colour);
            return;
        }
        u32 spaces = u32(std::count(s.begin(), s.end(), ' '));
        // With 4 spaces of width 6, 60 free pixels split into 24 for the spaces and 36 for the
        // character gaps; 20 free pixels all go to the spaces.
        u32 extra = fnt->charWidth(' ') * spaces, rest = 0;
        if (free > extra) rest = free - extra;
        else extra = free;
        u32 n = u32(s.size()), seen = 0, spaceOffset = 0, sumw = 0;
        for (u32 i = 0; i < n; ++i) {
            u8 ch = u8(s[i]);
            // The share is computed from the running count, not added up, so rounding does not
            // accumulate: 20 pixels over 4 spaces give offsets 5, 10, 15, 20. Only a space reaches
            // the division, so spaces is at least 1 there.
            if (ch == ' ') spaceOffset = u32(u64(++seen) * extra / spaces);
            // The last character has i equal to n - 1 and so gets the whole rest, which brings the
            // line's end to the right edge.
            u32 x = spaceOffset + u32(u64(i) * rest / (n - 1)) + sumw;
            g->drawChar(fnt, ch, s32(x), y, colour);
            sumw += fnt->charWidth(ch);
        }
    }

    Ref<Comp> c;
    Ref<TVector<Ref<String>>> paragraphs;
    u32 alignment;
    Ref<WinFont> fnt;
    u32 colour = 0;
    Dim natural, wrapped;
    // Runs parallel to goesOn, one entry per line; both must grow and be cleared together, as
    // paint reads them by the same index.
    std::vector<std::string> out;
    std::vector<u8> goesOn;
};
}  // namespace

Ref<MultiTextLabel> MultiTextLabel::create(const Ref<TVector<Ref<String>>>& paragraphs, u32 alignment) {
    return Ref<MultiTextLabel>(new MultiTextLabelImpl(paragraphs, alignment));
}
