/*
 * Keeps the options of a restore in plain fields behind the RestoreSettings interface, which
 * create hands out. Values are stored as given, without range checks, so limits are up to the code
 * that reads them; the inflate thread count, for one, is capped where the restore reader uses it.
 */
#include "RestoreSettings.h"

namespace {

class RestoreSettingsImpl final : public ImageSettingsBase<RestoreSettings> {
public:
    void setAreas(const Ref<TList<AreaInfo>>& v) override { areas = v; }
    // This is the list that was set, not a copy, and null if none was.
    Ref<TList<AreaInfo>> getAreas() override { return areas; }
    void setErrorThreshold(u32 v) override { threshold = v; }
    u32 getErrorThreshold() override { return threshold; }
    void setSectorAlignment(u32 v) override { alignment = v; }
    u32 getSectorAlignment() override { return alignment; }
    void setDefrag(bool v) override { defrag = v; }
    bool getDefrag() override { return defrag; }
    void setInflateThreads(u32 v) override { inflateThreads = v; }
    u32 getInflateThreads() override { return inflateThreads; }

    void dump(CharPrinter& out) override {
        out.dec();
        dumpShared(out);
        out.str("Error threshold: ").num(threshold).endl();
        out.str("Sector alignment: ").num(alignment).endl();
        out.str("Defragging: ").str(flag(defrag)).endl();
    }

private:
    Ref<TList<AreaInfo>> areas;
    u32 threshold = 0xFFFFFFFF;
    u32 alignment = 0;
    bool defrag = false;
    u32 inflateThreads = 0;
};

}  // namespace

Ref<RestoreSettings> RestoreSettings::create() { return Ref<RestoreSettings>(new RestoreSettingsImpl()); }
