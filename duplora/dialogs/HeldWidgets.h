#pragma once
#include <vector>
#include "platform/system/Object.h"

// A component keeps its child components but not the widgets that draw
// them: a screen holds here the widgets it keeps no field for.
class HeldWidgets {
public:
    template <class W>
    Ref<W> operator()(const Ref<W>& w) {
        widgets.push_back(Ref<Object>(w.get()));
        return w;
    }

private:
    std::vector<Ref<Object>> widgets;
};
