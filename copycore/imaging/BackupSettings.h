/*
 * Declares the options of an image backup as pure getter and setter pairs on top of the general
 * image settings. Code that holds a reference can change them through it, and the backup task does
 * so while planning certain drives.
 */
#pragma once
#include "copycore/task/ImageSettings.h"

// What the application asks of an image backup.
class BackupSettings : public ImageSettings {
public:
    BackupSettings() = default;
    static Ref<BackupSettings> create();

    virtual void setPhysical(bool v) = 0;
    virtual bool getPhysical() = 0;
    virtual void setCompression(u32 v) = 0;
    virtual u32 getCompression() = 0;
    virtual void setGentleRead(bool v) = 0;
    virtual bool getGentleRead() = 0;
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
