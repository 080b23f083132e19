/*
 * Shows selectable lines of text by pairing a ListField, which keeps selection and cursor, with a
 * vector of TextRow components that draw them. Requests go to the field, which asks back through
 * select, deselect and setCursor; these refuse disabled rows and update the rows' marks. Row i of
 * the vector must be item i of the field, so insertions and removals change both. The rows share
 * one RowLook with the style, row height and focus flag, so a change there needs a repaint or a
 * new layout of the whole list.
 */
#include "TextList.h"
#include <algorithm>
#include "widgets/ThemableComp.h"
#include "widgets/WidgetLib.h"

namespace {
constexpr u32 PAD_X = 4, PAD_Y = 1;

// What every row of one list shares: the style and whether the list has the focus.
struct RowLook : Object {
    Ref<TextListStyle> style;
    bool focused = false;
    u32 rowHeight = 0;
    void setStyle(const Ref<TextListStyle>& s) {
        style = s;
        // The tallest font of any state decides, so a row keeps its height when its state changes.
        // Fonts 12 and 15 high give 15 + 2 = 17.
        rowHeight = 0;
        for (u32 i = 0; i < TextListStyle::STATES; ++i)
            if (const Ref<WinFont>& f = s->entry(i).font) rowHeight = std::max(rowHeight, f->height());
        rowHeight += 2 * PAD_Y;
    }
};

// One line of the list. It keeps its own selected and cursor flags, takes the focus flag from the
// shared look, and has its width measured when first asked for.
class TextRow : public ContainerInt, public PaintHdlr, public SizeHdlr {
public:
    TextRow(const Ref<RowLook>& lookOf, const Ref<String>& t) : c(Comp::create()), look(lookOf) {
        lockRef();
        c->setClassName(widgetClassName("TextRow"));
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
        setText(t);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Ref<String> text() const { return label; }
    void setText(const Ref<String>& t) {
        label = t ? t : String::create("");
        // Zero means not measured; the next size call works it out for the new text.
        width = 0;
        c->relayout();
        c->repaint();
    }
    void setSelected(bool on) {
        flag(selected, on);
        c->setSelected(on);  // the test dump shows it
    }
    bool isSelected() const { return selected; }
    void setCursor(bool on) { flag(cursor, on); }
    bool hasCursor() const { return cursor; }
    // The style changed: sizes are measured anew.
    void restyle() { width = 0; }

    Dim size(u32 kind, const Dim&) override {
        // A measured width includes the padding and is at least 8, so even an empty text is not
        // measured again.
        if (!width) {
            // As wide as the widest font of the style makes the text.
            for (u32 i = 0; i < TextListStyle::STATES; ++i)
                if (const Ref<WinFont>& f = look->style->entry(i).font) width = std::max(width, f->width(label));
            width += 2 * PAD_X;
        }
        // For kind 2 the width is unbounded, which lets a row stretch across the list, but the
        // height stays fixed.
        if (kind == 2) return Dim(Dim::UNBOUNDED, look->rowHeight);
        return Dim(width, look->rowHeight);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

    void paint(const Ref<Graphics>& g, const Rect&) override {
        // The state bits combine into an index, so each combination has its own style entry. A
        // disabled row under the cursor, for example, uses DISABLED | CURSOR.
        u32 state = (selected ? TextListStyle::SELECTED : 0) | (cursor ? TextListStyle::CURSOR : 0) |
                    (c->isEnabled() ? 0 : TextListStyle::DISABLED) | (look->focused ? TextListStyle::FOCUSED : 0);
        const TextListStyle::Entry& e = look->style->entry(state);
        Rect all(Point(), c->size());
        g->fillRect(all, e.background);
        if (e.outline != TextListStyle::NO_OUTLINE) g->drawRect(all, e.outline);
        Ref<WinFont> f = e.font ? e.font : WidgetLib::defaultFont();
        if (!f) return;
        // Computed signed, as a font taller than the row gives a negative offset. A 17 high row
        // and a 12 high font give 2.
        s32 y = (s32(c->size().h) - s32(f->height())) / 2;
        g->drawText(f, label, s32(PAD_X), y, e.text);
    }

private:
    void flag(bool& f, bool on) {
        // Unchanged flags cause no repaint, so the handlers may set marks freely.
        if (f == on) return;
        f = on;
        c->repaint();
    }
    Ref<Comp> c;
    Ref<RowLook> look;
    Ref<String> label;
    u32 width = 0;
    bool selected = false, cursor = false;
};

// It is the field's handler, so calls such as selectRow come back here as select before they take
// effect.
class TextListImpl : public TextList, public ListFieldHandler, public EventHdlr {
public:
    explicit TextListImpl(bool multi) : list(ListField::create(0, multi)), look(makeRef<RowLook>()) {
        lockRef();
        look->setStyle(TextListStyle::create());
        list->setHandler(Ref<ListFieldHandler>(this));
        list->comp()->eventNode()->add(Ref<EventHdlr>(this));
        list->comp()->setClassName(widgetClassName("TextList"));
        unlockRef();
    }
    Ref<Comp> comp() override { return list->comp(); }

    u32 addRow(const Ref<String>& text) override {
        u32 at = rowCount();
        insertRow(at, text);
        return at;
    }
    void insertRow(u32 index, const Ref<String>& text) override {
        // An index past the end appends the row.
        index = std::min<u32>(index, rowCount());
        Ref<TextRow> row(new TextRow(look, text));
        // The row enters the vector first: should the field call back during insert, select and
        // setCursor look the index up in rows.
        rows.insert(rows.begin() + index, row);
        list->insert(index, row);
    }
    void removeRow(u32 index) override {
        if (index >= rowCount()) return;
        rows.erase(rows.begin() + index);
        list->remove(index);
        // The list moves a cursor off a removed row by itself.
        if (u32 c = list->cursor(); c < rowCount()) rows[c]->setCursor(true);
    }
    void removeAll() override {
        while (rowCount()) removeRow(rowCount() - 1);
    }
    u32 rowCount() override { return u32(rows.size()); }
    Ref<String> rowText(u32 row) override { return row < rowCount() ? rows[row]->text() : nullptr; }
    void setRowText(u32 row, const Ref<String>& text) override {
        if (row < rowCount()) rows[row]->setText(text);
    }
    void setRowEnabled(u32 row, bool on) override {
        if (row >= rowCount()) return;
        // A row is deselected before it is disabled, so that no disabled row stays selected. If it
        // is still selected afterwards, it stays enabled.
        if (!on && list->isSelected(row)) {
            list->deselect(row);
            // Whatever a listener did meanwhile, a disabled row is not chosen.
            if (row < rowCount() && list->isSelected(row)) return;
        }
        // Checked again, because a listener of the deselection may have removed rows.
        if (row < rowCount()) rows[row]->comp()->setEnabled(on);
    }
    bool isRowEnabled(u32 row) override { return row < rowCount() && rows[row]->comp()->isEnabled(); }

    bool isMulti() override { return list->isMulti(); }
    void setMulti(bool on) override { list->setMulti(on); }
    u32 maxSelected() override { return list->maxSelected(); }
    void setMaxSelected(u32 n) override { list->setMaxSelected(n); }
    u32 selectedRow() override {
        if (!list->isMulti()) return list->selected();
        // A multi-selection list answers with the last entry of its selection, or NONE when that
        // is empty.
        std::vector<u32> s = list->selection();
        return s.empty() ? NONE : s.back();
    }
    std::vector<u32> selectedRows() override { return list->selection(); }
    bool isRowSelected(u32 row) override { return list->isSelected(row); }
    void selectRow(u32 row) override {
        list->select(row);
        // The field may have refused the row, for instance because it is disabled; the list then
        // does not scroll to it.
        if (row != NONE && list->isSelected(row)) list->makeVisible(row);
    }
    void deselectRow(u32 row) override { list->deselect(row); }
    void clearSelection() override { list->select(NONE); }
    u32 cursorRow() override { return list->cursor(); }
    void makeVisible(u32 row) override { list->makeVisible(row); }

    void setFont(const Ref<WinFont>& font) override {
        // Edits a copy and goes through setStyle, which measures the rows anew. Changing the
        // shared style in place would leave old heights and widths.
        Ref<TextListStyle> s = look->style->copy();
        for (u32 i = 0; i < TextListStyle::STATES; ++i) s->entry(i).font = font;
        setStyle(s);
    }
    Ref<TextListStyle> style() override { return look->style->copy(); }
    void setStyle(const Ref<TextListStyle>& s) override {
        if (!s) return;
        // Stored as a copy, just as style hands one out, so a caller's later edits have no effect
        // until set again.
        look->setStyle(s->copy());
        // The cached widths must be cleared before relayout, or the rows would answer with sizes
        // from the earlier fonts.
        for (Ref<TextRow>& r : rows) r->restyle();
        list->comp()->relayout();
        list->comp()->repaint();
    }
    Ref<EventNode> eventNode() override { return list->eventNode(); }
    Ref<ListField> listField() override { return list; }

    // The list field asks; the rows show what it accepted.
    bool select(u32 row) override {
        // NONE takes the mark off the selected row of a single-selection list; a multi-selection
        // list refuses it.
        if (row == NONE) {
            if (list->isMulti()) return false;
            if (u32 old = list->selected(); old < rowCount()) rows[old]->setSelected(false);
            return true;
        }
        if (!choosable(row)) return false;
        // Relies on the field asking before it updates its own record: selected() must still name
        // the earlier row here, or its mark would stay.
        if (!list->isMulti())
            if (u32 old = list->selected(); old < rowCount()) rows[old]->setSelected(false);
        // Set after the old mark is cleared, so choosing the selected row again leaves it marked.
        rows[row]->setSelected(true);
        return true;
    }
    // Deselecting is never refused, not even for an index without a row.
    bool deselect(u32 row) override {
        if (row < rowCount()) rows[row]->setSelected(false);
        return true;
    }
    bool setCursor(u32 row) override {
        // Disabled rows cannot take the cursor, but NONE is accepted and just removes it.
        if (row != NONE && !choosable(row)) return false;
        if (u32 old = list->cursor(); old < rowCount()) rows[old]->setCursor(false);
        if (row != NONE) rows[row]->setCursor(true);
        return true;
    }

    // The rows show whether the list has the focus.
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!FocusEv::cast(ev) && !ActiveEv::cast(ev)) return;
        // The event is merely the prompt. The list counts as focused when it has the focus and is
        // active as well, so losing either one switches the rows to their unfocused colours.
        bool now = list->comp()->hasFocus() && list->comp()->isActive();
        if (now == look->focused) return;
        look->focused = now;
        list->comp()->repaint();
    }

private:
    bool choosable(u32 row) { return row < rowCount() && rows[row]->comp()->isEnabled(); }

    Ref<ListField> list;
    Ref<RowLook> look;
    // Kept in the same order as the field's items, as indexes are used for both without
    // translation.
    std::vector<Ref<TextRow>> rows;
};
}  // namespace

Ref<TextListStyle> TextListStyle::create() {
    Ref<TextListStyle> s(new TextListStyle());
    Ref<WinFont> font = WidgetLib::defaultFont();
    // Fills an entry for each combination of the state bits. Later steps override earlier ones:
    // background by focus, then selection, then the text colour of disabled rows.
    for (u32 i = 0; i < STATES; ++i) {
        Entry& e = s->entries[i];
        bool focused = i & FOCUSED, chosen = i & SELECTED;
        e.font = font;
        // An unfocused list is a shade greyer, so the one that takes keys stands out.
        e.background = focused ? 0xFFFFFF : 0xF6F6F6;
        e.text = 0x000000;
        if (chosen) {
            e.background = focused ? 0x2F6FC0 : 0xC8D4E4;
            e.text = focused ? 0xFFFFFF : 0x000000;
        }
        // Comes after the selection colours, so a row that is both selected and disabled has grey
        // text on the selection background.
        if (i & DISABLED) e.text = 0x9A9A9A;
        // The cursor shows just in a focused list. On a selected row the outline is darker,
        // because 0x2F6FC0 is the background there and would not be seen.
        if ((i & CURSOR) && focused) e.outline = chosen ? 0x0F2F60 : 0x2F6FC0;
    }
    return s;
}

Ref<TextListStyle> TextListStyle::copy() const {
    Ref<TextListStyle> s(new TextListStyle());
    for (u32 i = 0; i < STATES; ++i) s->entries[i] = entries[i];
    return s;
}

Ref<TextList> TextList::create() { return create(false); }
Ref<TextList> TextList::create(bool multi) { return Ref<TextList>(new TextListImpl(multi)); }
