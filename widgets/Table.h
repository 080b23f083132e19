#pragma once
#include "windowsys/windowing/Comp.h"

// A grid of cells, each a component with a row layout; cell (column, row)
// is the child columns x row + column. Operations outside the grid do nothing.
class Table : public ContainerInt {
public:
    static Ref<Table> create(u32 columns, u32 rows);
    virtual void add(u32 column, u32 row, const Ref<ContainerInt>& item) = 0;
    virtual void insert(u32 column, u32 row, const Ref<ContainerInt>& item, u32 index) = 0;
    virtual void remove(u32 column, u32 row, const Ref<ContainerInt>& item) = 0;
    virtual void removeAt(u32 column, u32 row, u32 index) = 0;
    // Null outside the grid.
    virtual Ref<ContainerInt> cell(u32 column, u32 row) = 0;
};
