#pragma once
#include "OptionCheckPanel.h"
#include "duplora/core/OptionStore.h"
#include "windowsys/windowing/Comp.h"

// Page 3 of the wizard: the copy options that depend on what is copied, laid
// out for one source and target type (CopyEndType), with
// the button to the advanced panel. It keeps no values of its own: the
// frame moves them between the option store and the screen by number, and
// options without a control here go to the advanced panel.
class OptionsScreen : public ContainerInt {
public:
    static Ref<OptionsScreen> create(const Ref<OptionStore>& store, u32 sourceType, u32 targetType);
    virtual void setNumber(u32 option, u64 value) = 0;
    virtual u64 getNumber(u32 option) = 0;
    virtual bool isEnabled(u32 option) = 0;
    virtual void setEnabled(u32 option, bool on) = 0;
    // Whether the option's control is on the screen for this copy type.
    virtual bool isShown(u32 option) = 0;
    virtual Ref<OptionCheckPanel> advancedPanel() = 0;
};
