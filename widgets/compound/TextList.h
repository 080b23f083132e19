#pragma once
#include <vector>
#include "windowsys/fontloader/WinFont.h"
#include "widgets/ListField.h"

// How the rows of a text list look: one entry for each of the 16 states a
// row can be in, the state being the sum of the bits below.
class TextListStyle : public virtual Object {
public:
    static constexpr u32 SELECTED = 1;  // the row is selected
    static constexpr u32 CURSOR = 2;    // the keyboard cursor stands on it (several selected rows)
    static constexpr u32 DISABLED = 4;  // it cannot be chosen
    static constexpr u32 FOCUSED = 8;   // the list holds the keyboard focus
    static constexpr u32 STATES = 16;
    static constexpr u32 NO_OUTLINE = ALL_ONES32;
    struct Entry {
        Ref<WinFont> font;
        u32 text = 0x000000;
        u32 background = 0xFFFFFF;
        // A one-pixel frame round the row, or NO_OUTLINE.
        u32 outline = NO_OUTLINE;
    };
    // The standard look, in the default font.
    static Ref<TextListStyle> create();
    Ref<TextListStyle> copy() const;
    // States above 15 give the entry of their low four bits.
    Entry& entry(u32 state) { return entries[state % STATES]; }
    const Entry& entry(u32 state) const { return entries[state % STATES]; }

private:
    TextListStyle() = default;
    Entry entries[STATES];
};

// A list of text rows over a list field: one selected row, or several
// (multi mode, with a keyboard cursor that Space toggles). Disabled rows
// cannot be selected and hold no cursor. Every change of the selection or
// the cursor posts a ListFieldEv on eventNode. Put it into a View and a
// ScrollView: choosing a row by keys or programmatically brings it into sight.
class TextList : public ContainerInt {
public:
    static constexpr u32 NONE = ListField::NONE;
    static Ref<TextList> create();
    static Ref<TextList> create(bool multi);

    // Rows. Removing a row drops it from the selection.
    virtual u32 addRow(const Ref<String>& text) = 0;
    virtual void insertRow(u32 index, const Ref<String>& text) = 0;
    virtual void removeRow(u32 index) = 0;
    virtual void removeAll() = 0;
    virtual u32 rowCount() = 0;
    // Null beyond the last row.
    virtual Ref<String> rowText(u32 row) = 0;
    virtual void setRowText(u32 row, const Ref<String>& text) = 0;
    // Disabling a row also deselects it.
    virtual void setRowEnabled(u32 row, bool on) = 0;
    virtual bool isRowEnabled(u32 row) = 0;

    // Several selected rows or one; to one row the first selected stays.
    virtual bool isMulti() = 0;
    virtual void setMulti(bool on) = 0;
    // The most rows selected at once in multi mode; NONE (the default) for no limit.
    virtual u32 maxSelected() = 0;
    virtual void setMaxSelected(u32 n) = 0;
    // The selected row; multi mode the one selected last; NONE for none.
    virtual u32 selectedRow() = 0;
    // In the order they were selected.
    virtual std::vector<u32> selectedRows() = 0;
    virtual bool isRowSelected(u32 row) = 0;
    // Single mode replaces the selection (NONE clears it), multi mode adds
    // the row; a row that is selected afterwards is brought into sight.
    virtual void selectRow(u32 row) = 0;
    virtual void deselectRow(u32 row) = 0;
    virtual void clearSelection() = 0;
    virtual u32 cursorRow() = 0;
    virtual void makeVisible(u32 row) = 0;

    // The font of every state.
    virtual void setFont(const Ref<WinFont>& font) = 0;
    // A copy: changes take effect when it is given back with setStyle.
    virtual Ref<TextListStyle> style() = 0;
    virtual void setStyle(const Ref<TextListStyle>& style) = 0;
    virtual Ref<EventNode> eventNode() = 0;
    virtual Ref<ListField> listField() = 0;
};
