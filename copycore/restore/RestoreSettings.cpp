#include <string>
#include "RestoreSettings.h"
#include "platform/system/Sys.h"

namespace {

class RestoreSettingsImpl : public RestoreSettings {
public:
    RestoreSettingsImpl()
        : name(String::create(("Duplora Backup " + std::to_string(Sys::info(Sys::INFO_TICK))).c_str())) {}
    void setName(const Ref<String>& v) override { name = v; }
    Ref<String> getName() override { return name; }
    void setPassword(const Ref<String>& v) override { password = v; }
    Ref<String> getPassword() override { return password; }
    void setVerify(bool v) override { verify = v; }
    bool getVerify() override { return verify; }
    void setCacheSize(u32 v) override { cacheSize = v; }
    u32 getCacheSize() override { return cacheSize; }
    void setBriskCopy(bool v) override { brisk = v; }
    bool getBriskCopy() override { return brisk; }
    void setAreas(const Ref<TList<AreaInfo>>& v) override { areas = v; }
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
        out.str("Name: ").str(name ? name : String::create("")).endl();
        out.str("Password: ").str(password ? "********" : "").endl();
        out.str("Verify: ").str(verify ? "true" : "false").endl();
        out.str("Cache size: ").num(cacheSize).endl();
        out.str("BriskCopy: ").str(brisk ? "true" : "false").endl();
        out.str("Error threshold: ").num(threshold).endl();
        out.str("Sector alignment: ").num(alignment).endl();
        out.str("Defragging: ").str(defrag ? "true" : "false").endl();
    }

private:
    Ref<String> name;
    Ref<String> password;
    bool verify = false;
    u32 cacheSize = 0x20000;
    bool brisk = true;
    Ref<TList<AreaInfo>> areas;
    u32 threshold = 0xFFFFFFFF;
    u32 alignment = 0;
    bool defrag = false;
    u32 inflateThreads = 0;
};

}  // namespace

Ref<RestoreSettings> RestoreSettings::create() { return Ref<RestoreSettings>(new RestoreSettingsImpl()); }
