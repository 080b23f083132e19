#pragma once
#include "platform/system/Object.h"

// What the selection pages tell the wizard frame that holds them.
class SelectionListener : public virtual Object {
public:
    // After every change of a page's selection.
    virtual void selectionChanged() = 0;
};

// Told by a drive info task when its estimates are ready; called on the
// task's thread inside the window system's lock.
class DriveInfoListener : public virtual Object {
public:
    virtual void driveInfoReady() = 0;
};
