/*
 * Holds the options of a copy set-up as numbered slots, each with a list of numbers, a separate
 * list of strings and two flags. The single-value calls work on the same lists: a setter leaves a
 * list of one, a getter reads its first entry. Setting a value marks the slot as defined, while
 * the enabled flag changes independently of that. Descriptions serve the dump and are filled in
 * separately by registerOptionNames.
 */
#include "OptionStore.h"
#include "platform/textio/StdIO.h"

namespace {
struct Option {
    std::vector<u64> numbers;
    std::vector<Ref<String>> strings;
    bool defined = false;
    // A fresh option is enabled but not defined, the same flags that undefine restores.
    bool enabled = true;
    Ref<String> desc;
};

class OptionStoreImpl final : public OptionStore {
public:
    explicit OptionStoreImpl(u32 n) : options(n) {}

    void setNumber(u32 i, u64 v) override {
        if (i >= options.size()) return;
        // Replaces the whole list, so earlier further entries are gone. The strings of the option
        // stay untouched.
        options[i].numbers = {v};
        options[i].defined = true;
    }
    u64 getNumber(u32 i) override {
        // NOT_SET stands for a bad index and an empty list alike, and may also be a stored value;
        // isDefined tells whether something was set.
        if (i >= options.size() || options[i].numbers.empty()) return NOT_SET;
        return options[i].numbers[0];
    }
    void setString(u32 i, const Ref<String>& s) override {
        if (i >= options.size()) return;
        options[i].strings = {s};
        options[i].defined = true;
    }
    Ref<String> getString(u32 i) override {
        if (i >= options.size() || options[i].strings.empty()) return nullptr;
        return options[i].strings[0];
    }
    bool isEnabled(u32 i) override { return i < options.size() && options[i].enabled; }
    void setEnabled(u32 i, bool e) override {
        if (i < options.size()) options[i].enabled = e;
    }
    bool isDefined(u32 i) override { return i < options.size() && options[i].defined; }
    // Afterwards each list holds one placeholder, NOT_SET or a null string, and is not empty as in
    // a fresh option. A reader of the lists must therefore check isDefined or the entry itself,
    // not just the size. The description stays.
    void undefine(u32 i) override {
        if (i >= options.size()) return;
        Option& o = options[i];
        o.defined = false;
        o.numbers = {NOT_SET};
        o.strings = {Ref<String>()};
        o.enabled = true;
    }
    void setNumberList(u32 i, const std::vector<u64>& v) override {
        Option& o = at(i);
        // An empty list also counts as defined, though getNumber then answers NOT_SET.
        o.numbers = v;
        o.defined = true;
    }
    std::vector<u64> getNumberList(u32 i) override { return at(i).numbers; }
    void setStringList(u32 i, const std::vector<Ref<String>>& v) override {
        Option& o = at(i);
        o.strings = v;
        o.defined = true;
    }
    std::vector<Ref<String>> getStringList(u32 i) override { return at(i).strings; }
    Ref<String> getDesc(u32 i) override { return i < options.size() ? options[i].desc : nullptr; }
    void setDesc(u32 i, const Ref<String>& d) override {
        if (i < options.size()) options[i].desc = d;
    }
    void dump() override {
        Ref<CharPrinter> out = StdIO::out();
        out->dec().str("Dump configuration:").endl();
        for (u32 i = 0; i < options.size(); ++i) {
            const Option& o = options[i];
            out->str("option nr = ").num(i).endl();
            out->str("-desc = ").str(o.desc ? o.desc->str() : std::string()).endl();
            out->str("-defined = ").str(o.defined ? "true" : "false").endl();
            out->str("-enabled = ").str(o.enabled ? "true" : "false").endl();
            for (u64 v : o.numbers) out->str("-valueNr   = ").num(v).endl();
            for (const Ref<String>& s : o.strings) out->str("-valueStr  = ").str(s ? s->str() : std::string()).endl();
        }
    }
    u32 count() override { return u32(options.size()); }

private:
    // The list operations have no spare value to report a bad index with, so they all come through
    // this check.
    Option& at(u32 i) {
        if (i >= options.size()) platformPanic("OptionStore: bad index");
        return options[i];
    }
    std::vector<Option> options;
};

// The position in this table is the option index, so the null entries at 29, 31 and 32 must stay
// to keep later names in place: "LeanCopy" is 30 and "Error ThresholdActive" is 33. The table ends
// at 50; higher options get no description from it.
const char* const DESCRIPTIONS[] = {
    "BriskCopy",
    "GentleRead",
    "Verify",
    "Interpartitions",
    "CachedMem",
    "SharedMem",
    "Animation",
    "VSS",
    "Volumes usable",
    "SRC IRQ",
    "SRC DMA",
    "SRC READAHEAD",
    "SRC WRITECACHE",
    "SRC MULTISECTOR PRIO",
    "SRC SINGLE SECTOR PIO",
    "SRC COOLDOWN",
    "SRC AREA",
    "SRC AREA START",
    "SRC AREA END",
    "DST IRQ",
    "DST DMA",
    "DST READAHEAD",
    "DST WRITECACHE",
    "DST MULTISECTOR PIO",
    "DST SINGLE SECTOR PIO",
    "DST COOLDOWN",
    "DST AREA",
    "DST AREA START",
    "DST AREA END",
    nullptr,
    "LeanCopy",
    nullptr,
    nullptr,
    "Error ThresholdActive",
    "Error ThresholdValue",
    "Create Partition Table",
    "Backup Temp Files",
    "Src Type",
    "Dst Type",
    "Src Duplora Drive Nr",
    "Dst Duplora Drive Nr",
    "Src Duplora Part Nr",
    "Dst Duplora Part Nr",
    "Src PhysDrive Nr",
    "Dst PhysDrive Nr",
    "Src Imagename",
    "Dst Imagename",
    "Src Letter",
    "Dst Letter",
    "Src Image Element",
    "Raw Image",
};
}

Ref<OptionStore> OptionStore::create(u32 n) { return Ref<OptionStore>(new OptionStoreImpl(n)); }

void registerOptionNames(const Ref<OptionStore>& store) {
    if (!store) return;
    u32 i = 0;
    for (const char* d : DESCRIPTIONS) {
        if (d) store->setDesc(i, String::create(d));
        // Counts null entries too, which keeps the index in step with the table. A store with
        // fewer options is fine, since setDesc ignores indexes past its end.
        ++i;
    }
}
