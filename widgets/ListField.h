#pragma once
#include <vector>
#include "ListFieldHandler.h"
#include "windowsys/windowing/Comp.h"

// Rows (any components) in a column (orientation 0) or a row (1) with a
// selection: one row in single mode; in multi mode a set of rows, in the
// order they were selected, and a keyboard cursor. Mouse presses, pointer
// movement and the arrow, Home, End and Space keys change it; every
// accepted change posts a ListFieldEv on eventNode while a handler is set.
class ListField : public ContainerInt {
public:
    static constexpr u32 NONE = ALL_ONES32;
    static Ref<ListField> create();
    static Ref<ListField> create(u32 orientation);
    static Ref<ListField> create(u32 orientation, bool multi);

    // Kept by weak reference; null removes it.
    virtual void setHandler(const Ref<ListFieldHandler>& handler) = 0;
    // Rows: the selection and the cursor stay on the same rows; the handler
    // is not asked. A removed selected row simply leaves the selection.
    virtual void insert(u32 index, const Ref<ContainerInt>& row) = 0;
    virtual void remove(u32 index) = 0;
    virtual u32 count() = 0;
    // The row under a point of the list's component; NONE for none.
    virtual u32 rowAt(const Point& p) = 0;
    // Selects the row under the point and brings it into sight.
    virtual void selectAtPoint(const Point& p) = 0;

    // Multi mode: adds the row (NONE deselects all); single mode: replaces
    // the selection (NONE clears it, whatever the handler answers).
    virtual void select(u32 row) = 0;
    virtual bool deselect(u32 row) = 0;
    virtual bool isSelected(u32 row) = 0;
    // Single mode: the selected row; multi mode: the first one selected; NONE for none.
    virtual u32 selected() = 0;
    // The selected rows, in the order of selection (single mode: none or one).
    virtual std::vector<u32> selection() = 0;
    virtual u32 cursor() = 0;
    virtual bool setCursor(u32 row) = 0;
    virtual Ref<EventNode> eventNode() = 0;

    // Pointer movement over a row selects it.
    virtual bool followsPointer() = 0;
    virtual void setFollowsPointer(bool on) = 0;
    // The pointer leaving the list clears the selection.
    virtual bool clearsOnLeave() = 0;
    virtual void setClearsOnLeave(bool on) = 0;
    // Painted under the rows; NO_BACKGROUND for none.
    static constexpr u32 NO_BACKGROUND = ALL_ONES32;
    virtual u32 background() = 0;
    virtual void setBackground(u32 colour) = 0;
    virtual bool isMulti() = 0;
    // To single mode the first selected row stays selected.
    virtual void setMulti(bool on) = 0;
    // Multi mode; NONE for no limit. A smaller limit deselects the latest rows.
    virtual u32 maxSelected() = 0;
    virtual void setMaxSelected(u32 n) = 0;

    // Navigation: each tries rows in its order and stops at the first whose
    // change is accepted, which is then brought into sight.
    virtual void selectFirst() = 0;
    virtual void selectLast() = 0;
    virtual void selectNext() = 0;
    virtual void selectPrevious() = 0;
    virtual void selectCursorRow() = 0;
    virtual void deselectCursorRow() = 0;
    virtual void cursorFirst() = 0;
    virtual void cursorLast() = 0;
    virtual void cursorNext() = 0;
    virtual void cursorPrevious() = 0;
    // Asks a scroll view around the list to show the row (at once, or after
    // the next layout when the rows have not been placed yet).
    virtual void makeVisible(u32 row) = 0;
};
