#pragma once
#include "platform/system/Object.h"

// Told by a device when its settings fail underneath a running copy: a
// negative code is fatal, a positive one can be resumed after, 0 is none.
// The answer says whether the copy goes on.
class SettingsErrorListener : public virtual Object {
public:
    SettingsErrorListener() = default;
    virtual bool onSettingsError(s32 code) = 0;
};
