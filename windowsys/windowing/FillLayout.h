#pragma once
#include "Comp.h"

// The default layout of a frame's content: every visible child fills the
// area inside the insets; sizes are the largest of the children's.
class FillLayout : public Layout {
public:
    static Ref<FillLayout> create() { return Ref<FillLayout>(new FillLayout()); }
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override;
    void layout(const Ref<Comp>& comp) override;

private:
    FillLayout() = default;
};
