/*
 * Builds a grid as one parent component whose children are transparent row-layout cells, all
 * created up front, row by row. The cell operations share one lookup that turns column and row
 * into a child index, so the order and number of the parent's children must stay as built.
 */
#include "Table.h"
#include "ThemableComp.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/layouts/TableLayout.h"

namespace {
class TableImpl : public Table {
public:
    TableImpl(u32 cols, u32 rowCount) : columns(cols), rows(rowCount), c(Comp::create()) {
        // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and no cell would
        // be made.
        u64 cells = u64(cols) * rowCount;
        for (u64 i = 0; i < cells; ++i) {
            Ref<Comp> cellComp = Comp::create();
            cellComp->setTransparent(true);
            cellComp->setLayout(HLayout::create());
            c->add(cellComp);
        }
        c->setLayout(TableLayout::create(cols, rowCount));
        c->setClassName(widgetClassName("Table"));
    }
    Ref<Comp> comp() override { return c; }
    void add(u32 column, u32 row, const Ref<ContainerInt>& item) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->add(item);
    }
    void insert(u32 column, u32 row, const Ref<ContainerInt>& item, u32 index) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->insertChild(item, index);
    }
    void remove(u32 column, u32 row, const Ref<ContainerInt>& item) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->remove(item);
    }
    void removeAt(u32 column, u32 row, u32 index) override {
        if (Ref<Comp> cc = cellComp(column, row)) cc->removeChild(index);
    }
    Ref<ContainerInt> cell(u32 column, u32 row) override { return cellComp(column, row); }

private:
    Ref<Comp> cellComp(u32 column, u32 row) {
        // The column needs its own test: in a 3-column grid, column 3 of row 0 would give index 3,
        // which is cell (0, 1).
        if (column >= columns || row >= rows) return nullptr;
        u64 index = u64(columns) * row + column;
        // Tested before narrowing, as an index of 2^32 would become 0 and reach the first cell.
        return index > ALL_ONES32 ? nullptr : c->child(u32(index));
    }
    u32 columns, rows;
    Ref<Comp> c;
};
}  // namespace

Ref<Table> Table::create(u32 columns, u32 rows) { return Ref<Table>(new TableImpl(columns, rows)); }
