#include "BackupSettings.h"
#include "platform/system/Sys.h"

namespace {
Ref<String> defaultName() { return String::create("Duplora Backup " + std::to_string(Sys::info(Sys::INFO_TICK))); }
const char* flag(bool b) { return b ? "true" : "false"; }
// The password itself never leaves the object through a dump.
const char* masked(const Ref<String>& password) { return password ? "********" : ""; }

class BackupSettingsImpl final : public BackupSettings {
public:
    void setName(const Ref<String>& v) override { name = v; }
    Ref<String> getName() override { return name; }
    void setPassword(const Ref<String>& v) override { password = v; }
    Ref<String> getPassword() override { return password; }
    void setVerify(bool v) override { verify = v; }
    bool getVerify() override { return verify; }
    void setCacheSize(u32 v) override { cacheSize = v; }
    u32 getCacheSize() override { return cacheSize; }
    void setPhysical(bool v) override { physical = v; }
    bool getPhysical() override { return physical; }
    void setCompression(u32 v) override { compression = v; }
    u32 getCompression() override { return compression; }
    void setGentleRead(bool v) override { gentle = v; }
    bool getGentleRead() override { return gentle; }
    void setBriskCopy(bool v) override { brisk = v; }
    bool getBriskCopy() override { return brisk; }
    void setSkipUnused(bool v) override { skipUnused = v; }
    bool getSkipUnused() override { return skipUnused; }
    void setCopyFreeAreas(bool v) override { copyFree = v; }
    bool getCopyFreeAreas() override { return copyFree; }
    void setCopySwapFiles(bool v) override { swapFiles = v; }
    bool getCopySwapFiles() override { return swapFiles; }
    void setDefragInfo(bool v) override { defragInfo = v; }
    bool getDefragInfo() override { return defragInfo; }

    void dump(const Ref<CharPrinter>& out) override {
        if (!out) return;
        CharPrinter& p = *out;
        p.dec();
        p.str("Compression: ").num(compression).endl();
        if (physical) p.str("Creating physical backup").endl();
        p.str("GentleRead: ").str(flag(gentle)).endl();
        p.str("Name: ").str(name ? name : String::create("")).endl();
        p.str("Password: ").str(masked(password)).endl();
        p.str("Verify: ").str(flag(verify)).endl();
        p.str("Cache size: ").num(cacheSize).endl();
        p.str("BriskCopy: ").str(flag(brisk)).endl();
        p.str("Skip unused sectors: ").str(flag(skipUnused)).endl();
        p.str("Copy free drive areas: ").str(flag(copyFree)).endl();
        p.str("Copy pagefile/hiperfil: ").str(flag(swapFiles)).endl();
        p.str("Generate defrag info: ").str(flag(defragInfo)).endl();
    }

private:
    Ref<String> name = defaultName();
    Ref<String> password;
    bool verify = false;
    u32 cacheSize = 0x20000;
    bool physical = false;
    u32 compression = 0;
    bool gentle = false;
    bool brisk = true;
    bool skipUnused = true;
    bool copyFree = true;
    bool swapFiles = false;
    bool defragInfo = false;
};

}  // namespace

Ref<BackupSettings> BackupSettings::create() { return Ref<BackupSettings>(new BackupSettingsImpl()); }
