#pragma once
#include "duplora/core/OptionStore.h"
#include "platform/windowing/Comp.h"
// Page 3 of the wizard: the copy options of one set-up by source and target type.
class OptionsScreen : public ContainerInt {
public:
    static Ref<OptionsScreen> create(const Ref<OptionStore>& store, u32 sourceType, u32 targetType);
    virtual u64 getNumber(u32 option) = 0;
    virtual void setNumber(u32 option, u64 value) = 0;
    virtual bool isEnabled(u32 option) = 0;
    virtual void setEnabled(u32 option, bool on) = 0;
};
