#pragma once
#include "windowsys/windowing/Comp.h"

// Children in one row (HLayout) or one column (VLayout), in order, inside
// the component's insets, each with its margins, separated by the
// component's gap in that direction.
// Along the row: room left over goes to children whose policy in that
// direction is 3 (expand), else to those with 2 (grow, up to their maximum);
// what remains places the group by the component's alignment. Too little
// room shrinks the children whose policy is 1 or more, down to their minimum.
// Across: a child is stretched (up to its maximum) when the component fills
// in that direction or the child's policy there is 2 or more; otherwise it
// keeps its preferred size, placed by the component's alignment.
class BoxLayout : public Layout {
public:
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override;
    void layout(const Ref<Comp>& comp) override;

protected:
    explicit BoxLayout(bool horizontal) : across(horizontal) {}

private:
    bool across;  // true: a row
};

class HLayout : public BoxLayout {
public:
    static Ref<HLayout> create() { return Ref<HLayout>(new HLayout()); }

private:
    HLayout() : BoxLayout(true) {}
};

class VLayout : public BoxLayout {
public:
    static Ref<VLayout> create() { return Ref<VLayout>(new VLayout()); }

private:
    VLayout() : BoxLayout(false) {}
};

// Shared by the layouts: saturating sums and placement along one direction.
namespace layoutmath {
u32 add(u32 a, u32 b);
// Offset of a block of length used inside room, by an alignment value.
u32 alignOffset(u32 room, u32 used, u32 align, bool horizontal);
// Size of a child across: stretched to room (capped by its maximum) or its preferred.
u32 crossSize(u32 room, u32 pref, u32 max, bool stretch);
}
