#pragma once
#include "BoxLayout.h"

// A grid: the component's children fill it row by row (child columns x row
// + column is the cell (column, row)); further children are not placed.
// A column is as wide as its widest cell, a row as high as its highest,
// separated by the component's gaps. Room left over goes to the columns
// (rows) holding a child whose policy in that direction is 3, else the grid
// is placed by the component's alignment. A child is stretched over its cell
// (up to its maximum) when its policy in that direction is 2 or more.
class TableLayout : public Layout {
public:
    static Ref<TableLayout> create(u32 columns, u32 rows);
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override;
    void layout(const Ref<Comp>& comp) override;
    u32 columns() const { return cols; }
    u32 rows() const { return rowCount; }

private:
    TableLayout(u32 c, u32 r) : cols(c), rowCount(r) {}
    // Column widths and row heights for a kind; expanding flags beside them.
    void measure(const Ref<Comp>& comp, u32 kind, std::vector<u32>& widths, std::vector<u32>& heights,
                 std::vector<bool>* wideCols, std::vector<bool>* tallRows);
    u32 cols;
    u32 rowCount;
};
