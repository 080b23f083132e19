#pragma once
#include "platform/textio/CharPrinter.h"

// What the application asks of an image backup. Setters store their value
// unchecked; the factories and the backup task read them.
class BackupSettings : public virtual Object {
public:
    BackupSettings() = default;
    static Ref<BackupSettings> create();

    virtual void setName(const Ref<String>& v) = 0;
    virtual Ref<String> getName() = 0;
    // Kept for the application; the engine never reads it, and the dump masks it.
    virtual void setPassword(const Ref<String>& v) = 0;
    virtual Ref<String> getPassword() = 0;
    virtual void setVerify(bool v) = 0;
    virtual bool getVerify() = 0;
    virtual void setCacheSize(u32 v) = 0;
    virtual u32 getCacheSize() = 0;
    virtual void setPhysical(bool v) = 0;
    virtual bool getPhysical() = 0;
    virtual void setCompression(u32 v) = 0;
    virtual u32 getCompression() = 0;
    virtual void setGentleRead(bool v) = 0;
    virtual bool getGentleRead() = 0;
    virtual void setBriskCopy(bool v) = 0;
    virtual bool getBriskCopy() = 0;
    virtual void setSkipUnused(bool v) = 0;
    virtual bool getSkipUnused() = 0;
    virtual void setCopyFreeAreas(bool v) = 0;
    virtual bool getCopyFreeAreas() = 0;
    virtual void setCopySwapFiles(bool v) = 0;
    virtual bool getCopySwapFiles() = 0;
    virtual void setDefragInfo(bool v) = 0;
    virtual bool getDefragInfo() = 0;
    virtual void dump(const Ref<CharPrinter>& out) = 0;
};
