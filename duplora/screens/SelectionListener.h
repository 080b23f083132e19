#pragma once
#include "platform/system/Object.h"
// Told by a selection page after every change of its selection.
class SelectionListener : public virtual Object {
public:
    virtual void selectionChanged() = 0;
};

// Told by the drive information task when its estimates are ready.
class DriveInfoListener : public virtual Object {
public:
    virtual void driveInfoReady() = 0;
};
