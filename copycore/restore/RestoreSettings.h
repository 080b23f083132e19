#pragma once
#include "copycore/source/AreaInfo.h"
#include "copycore/task/ImageSettings.h"

// What the application asks of a restore; filled before the restore task is
// made and read by it while it runs.
class RestoreSettings : public ImageSettings {
public:
    static Ref<RestoreSettings> create();

    virtual void setAreas(const Ref<TList<AreaInfo>>& v) = 0;
    virtual Ref<TList<AreaInfo>> getAreas() = 0;
    virtual void setErrorThreshold(u32 v) = 0;
    virtual u32 getErrorThreshold() = 0;
    virtual void setSectorAlignment(u32 v) = 0;
    virtual u32 getSectorAlignment() = 0;
    virtual void setDefrag(bool v) = 0;
    virtual bool getDefrag() = 0;
    // Threads that inflate a compressed image's entries: 0 (the default) for
    // one a core, 1 to inflate them one after the other on the reading thread.
    virtual void setInflateThreads(u32 v) = 0;
    virtual u32 getInflateThreads() = 0;
    // The settings as text; the password masked, the area list left out.
    virtual void dump(CharPrinter& out) = 0;
};
