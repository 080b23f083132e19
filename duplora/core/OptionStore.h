#pragma once
#include <vector>
#include "duplora/core/OptionIndex.h"
#include "platform/system/String.h"

// The numbered options of one copy set-up. A plain container: all meaning
// lives in its readers.
class OptionStore : public virtual Object {
public:
    static constexpr u64 NOT_SET = 0x00000000FFFFFFFFull;
    static constexpr u32 COUNT = 57;

    static Ref<OptionStore> create(u32 count);

    virtual void setNumber(u32 i, u64 value) = 0;
    virtual u64 getNumber(u32 i) = 0;
    virtual void setString(u32 i, const Ref<String>& value) = 0;
    virtual Ref<String> getString(u32 i) = 0;
    virtual bool isEnabled(u32 i) = 0;
    virtual void setEnabled(u32 i, bool enabled) = 0;
    virtual bool isDefined(u32 i) = 0;
    virtual void undefine(u32 i) = 0;
    // The list operations take only indexes below the count; a bad one ends
    // the process, as a platform list does.
    virtual void setNumberList(u32 i, const std::vector<u64>& values) = 0;
    virtual std::vector<u64> getNumberList(u32 i) = 0;
    virtual void setStringList(u32 i, const std::vector<Ref<String>>& values) = 0;
    virtual std::vector<Ref<String>> getStringList(u32 i) = 0;
    virtual Ref<String> getDesc(u32 i) = 0;
    virtual void setDesc(u32 i, const Ref<String>& desc) = 0;
    // Prints every option to standard output.
    virtual void dump() = 0;
    virtual u32 count() = 0;
};

// Gives the options their descriptions.
void registerOptionNames(const Ref<OptionStore>& store);
