/*
 * Edits one line of text held in two strings of equal length: accepted, what the owner reads, and
 * shown, what is painted. The caret stands before index offset + column, where offset is the first
 * visible character. event sends focus changes to the caret, presses to keyPressed or
 * mousePressed. An edit changes both strings at the same index, adjusts caret and scrolling,
 * repaints and posts the change.
 */
#include "InputField.h"
#include "WidgetEvents.h"
#include "CaretField.h"
#include "ThemableComp.h"
#include "WidgetLib.h"
#include "platform/inputcodes/KeyCodes.h"

namespace {
// The text starts this far from the left edge; text that would come closer
// than twice that to the right edge is cut.
constexpr u32 MARGIN = 4;

class InputFieldImpl : public InputField, public EventHdlr, public SizeHdlr, public PaintHdlr {
public:
    explicit InputFieldImpl(u32 width)
        : node(EventNode::create()), caret(CaretField::create()), fnt(WidgetLib::defaultFont()) {
        lockRef();
        // Input, focus and painting belong to the caret field's content; comp() hands out the
        // caret field's own component instead.
        c = caret->content();
        c->setFocusable(true);
        c->setClassName(widgetClassName("InputField"));
        c->eventNode()->add(Ref<EventHdlr>(this));
        c->mouseNode()->add(Ref<EventHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        u32 h = fnt ? fnt->height() : 0;
        // Both sizes are taken from the default font here and are not computed again by setFont.
        dim = Dim(width, h);
        caret->setSize(Dim(2, h));
        unlockRef();
    }
    Ref<Comp> comp() override { return caret->comp(); }

    // Null counts as no text. With a digit filter "1a2" is stored as "12".
    void setText(const Ref<String>& t) override {
        std::string next = t ? t->str() : std::string();
        // Exact comparison: a change of letter case is a change.
        if (next == accepted) return;
        accepted.clear();
        shown.clear();
        for (char ch : next) {
            if (filter) ch = filter->filter(ch);
            if (!ch) continue;
            accepted += ch;
            shown += showAs(ch);
        }
        // Must come before setCaretColumn, which measures from offset.
        offset = 0;
        setCaretColumn(u32(shown.size()));
        c->repaint();
        fireChanged();
    }
    Ref<String> text() override { return String::create(accepted); }
    Ref<String> shownText() override { return String::create(shown); }
    // Applies to characters entered from now on; text already held is not filtered again. The same
    // goes for the display filter, so set both before the text.
    void setFilter(const Ref<CharFilter>& f) override { filter = f; }
    void setDisplayFilter(const Ref<CharFilter>& f) override { display = f; }
    u32 maxLength() override { return maxLen; }
    void setMaxLength(u32 length) override { maxLen = length; }
    Ref<WinFont> font() override { return fnt; }
    void setFont(const Ref<WinFont>& f) override { fnt = f; }
    u32 textColor() override { return ink; }
    void setTextColor(u32 colour) override { ink = colour; }
    u32 background() override { return paper; }
    void setBackground(u32 colour) override {
        if (colour == paper) return;
        paper = colour;
        c->repaint();
    }
    Ref<EventNode> eventNode() override { return node; }
    void setFlag(u8 f) override { flag = f; }
    u32 caretColumn() override { return column; }
    u32 scrollOffset() override { return offset; }
    // The column is stored unchecked and later used as an insert position, so n must not exceed
    // the number of characters from offset on. With offset 2, n = 3 and characters 7 wide, the
    // caret stands at 4 + 21 = 25.
    void setCaretColumn(u32 n) override {
        column = n;
        u32 x = 0;
        for (size_t i = offset; i < shown.size() && i < size_t(offset) + n; ++i) x += charWidth(shown[i]);
        caret->setPosition(Point(s32(x + MARGIN), 0));
    }
    void fireChanged() override { node->post(Ref<Event>(new InputFieldEv())); }

    void keyPressed(const Ref<KeyEv>& k) override {
        u32 length = u32(accepted.size());
        u32 p = offset + column;
        switch (k->code()) {
        case Key::BACKSPACE:
            if (column > 0) {
                erase(p - 1);
                setCaretColumn(column - 1);
            } else if (offset > 0) {
                // The caret is at the left edge of scrolled text: the hidden character before it
                // goes, and offset shrinks with it, so the visible text stays in place. Offset 3
                // erases index 2 and becomes 2.
                erase(p - 1);
                --offset;
            } else {
                return;
            }
            c->repaint();
            fireChanged();
            return;
        case Key::HOME:
            setCaretColumn(0);
            if (offset > 0) {
                offset = 0;
                c->repaint();
            }
            return;
        case Key::END:
            // length - offset is the column behind the last character. With 20 characters and
            // offset 5 that is 15, which keepCaretVisible then turns into scrolling if it lies too
            // far right.
            if (column < length - offset) {
                setCaretColumn(length - offset);
                keepCaretVisible();
            }
            return;
        case Key::LEFT:
            if (column > 0) {
                setCaretColumn(column - 1);
            } else if (offset > 0) {
                // The caret keeps column 0 while the text moves right by one character.
                --offset;
                c->repaint();
            }
            return;
        case Key::RIGHT:
            if (column < length - offset) {
                setCaretColumn(column + 1);
                keepCaretVisible();
            }
            return;
        case Key::DELETE:
            if (p < length) {
                erase(p);
                c->repaint();
                fireChanged();
            }
            return;
        default: break;
        }
        // char may be signed; the u8 cast below keeps characters from 128 up from counting as
        // control characters.
        char ch = char(k->character());
        // Control characters are not the field's: Enter and Esc go on to the dialog.
        if (u8(ch) <= 31) {
            k->pass();
            return;
        }
        // The filter may also replace the character. A rejected key is not passed on.
        if (filter && !(ch = filter->filter(ch))) return;
        // Not a test for equality, because setText can store more than maxLen characters.
        if (length >= maxLen) return;
        accepted.insert(accepted.begin() + p, ch);
        shown.insert(shown.begin() + p, showAs(ch));
        // The caret moves first, as keepCaretVisible measures the text before it.
        setCaretColumn(column + 1);
        keepCaretVisible();
        c->repaint();
        fireChanged();
    }

    // The caret goes before the first character whose right edge lies right of the pointer.
    void mousePressed(const Ref<MouseEv>& m) override {
        c->requestFocus();
        s64 x = 0;
        for (size_t i = offset; i < shown.size(); ++i) {
            x += charWidth(shown[i]);
            if (s64(m->pos().x) < x) {
                setCaretColumn(u32(i) - offset);
                return;
            }
        }
        // A press right of all the text puts the caret at its end.
        setCaretColumn(u32(shown.size()) - offset);
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<FocusEv> f = FocusEv::cast(ev)) {
            if (f->id() == 0) caret->show();
            else caret->hide();
        } else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->id() == MouseEv::PRESSED) mousePressed(m);
        } else if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // Key events other than presses are left to others.
            if (k->id() == KeyEv::PRESSED) keyPressed(k);
            else k->pass();
        }
    }

    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = c->size();
        if (!c->isTransparent()) g->fillRect(Rect(Point(), d), paper);
        if (!fnt) return;
        // The characters that end before the cut line.
        s64 limit = s64(d.w) - 2 * MARGIN, x = 0;
        size_t end = offset;
        bool cut = false;
        // In a field 50 wide the limit is 42. Characters 7 wide reach it with the sixth, so five
        // are drawn and cut is set. A field narrower than the margins has a negative limit and
        // draws none.
        for (; end < shown.size(); ++end) {
            x += charWidth(shown[end]);
            if (x >= limit) {
                cut = true;
                break;
            }
        }
        if (end > offset) g->drawText(fnt, shown.substr(offset, end - offset).c_str(), s32(MARGIN), 0, ink);
        s32 mid = s32(d.h / 2), right = s32(d.w) - 1;
        // Four upright lines, 1, 3, 5 and 7 pixels high, form a triangle whose tip touches the
        // edge. On the left it just fills the margin.
        for (s32 k = 0; k < 4; ++k) {
            if (offset > 0) g->drawLine(k, mid - k, k, mid + k, 0);
            if (cut) g->drawLine(right - k, mid - k, right - k, mid + k, 0);
        }
    }

private:
    u32 charWidth(char ch) const { return fnt ? fnt->charWidth(u8(ch)) : 0; }
    char showAs(char ch) const {
        if (!display) return ch;
        char s = display->filter(ch);
        // A space instead of nothing keeps shown as long as accepted.
        return s ? s : ' ';
    }
    void erase(u32 at) {
        accepted.erase(at, 1);
        shown.erase(at, 1);
    }
    // Scrolls until the text before the caret ends left of the cut line. A
    // field no wider than its margins stops once no text is left before the
    // caret.
    void keepCaretVisible() {
        // Before the component has a width, the requested one stands in.
        u32 width = c->size().w ? c->size().w : dim.w;
        u32 before = offset;
        s64 w = 0;
        for (size_t i = offset; i < size_t(offset) + column && i < shown.size(); ++i) w += charWidth(shown[i]);
        u32 drop = 0;
        while (column > drop && w + 2 * MARGIN >= s64(width)) w -= charWidth(shown[offset + drop++]);
        // In a field 50 wide with characters 7 wide, column 6 gives 42 + 8 >= 50, so one character
        // is dropped and 43 fits: offset grows by 1 and column becomes 5.
        if (!drop) return;
        // offset changes first because setCaretColumn measures from it. The sum of both stays the
        // same, so the caret keeps its place in the text.
        offset += drop;
        setCaretColumn(column - drop);
        if (offset != before) c->repaint();
    }

    Ref<Comp> c;
    Ref<EventNode> node;
    Ref<CaretField> caret;
    Ref<WinFont> fnt;
    Ref<CharFilter> filter, display;
    std::string accepted, shown;
    u32 offset = 0, column = 0;
    u32 ink = 0, paper = 0xFFFFFF;
    u32 maxLen = ALL_ONES32;
    Dim dim;
    u8 flag = 0;
};
}  // namespace

Ref<InputField> InputField::create(u32 width) { return Ref<InputField>(new InputFieldImpl(width)); }
