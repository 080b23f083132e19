/*
 * Keeps the options of an image backup in plain fields and can print them to a log. The setters
 * store a value as given, without checking it or adjusting another option, so combinations are
 * judged by whoever reads them. The class stays private to this source; callers get one through
 * create() and work through the abstract interface.
 */
#include "BackupSettings.h"

namespace {

class BackupSettingsImpl final : public ImageSettingsBase<BackupSettings> {
public:
    void setPhysical(bool v) override { physical = v; }
    bool getPhysical() override { return physical; }
    void setCompression(u32 v) override { compression = v; }
    u32 getCompression() override { return compression; }
    void setGentleRead(bool v) override { gentle = v; }
    bool getGentleRead() override { return gentle; }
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
        // Decimal is set first, so a hex mode left by earlier output can't change how the
        // compression number is printed.
        p.dec();
        p.str("Compression: ").num(compression).endl();
        if (physical) p.str("Creating physical backup").endl();
        p.str("GentleRead: ").str(flag(gentle)).endl();
        dumpShared(p);
        p.str("Skip unused sectors: ").str(flag(skipUnused)).endl();
        p.str("Copy free drive areas: ").str(flag(copyFree)).endl();
        p.str("Copy pagefile/hiperfil: ").str(flag(swapFiles)).endl();
        p.str("Generate defrag info: ").str(flag(defragInfo)).endl();
    }

private:
    bool physical = false;
    u32 compression = 0;
    bool gentle = false;
    // With these defaults unused sectors inside a file system are left out, while the gaps between
    // partitions are copied.
    bool skipUnused = true;
    bool copyFree = true;
    bool swapFiles = false;
    bool defragInfo = false;
};

}  // namespace

Ref<BackupSettings> BackupSettings::create() { return Ref<BackupSettings>(new BackupSettingsImpl()); }
