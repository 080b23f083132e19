#pragma once
#include "partition/Disk.h"
#include "platform/system/TList.h"

// The application's hardware layer: owns the drive list of the last scan.
// Hosted, the list holds the Windows physical drives first and the Windows
// volumes after them.
struct DplHW {
    // Installs a drive list with the number of physical drives at its head and
    // of the volumes that follow them (null: an empty list).
    static void setDrives(const Ref<TList<Ref<Disk>>>& list, u32 physDiskCount, u32 logDiskCount);

    static u32 driveCount();
    // Null at or past the end.
    static Ref<Disk> driveAt(u32 index);

    static u32 getW32physDiskCount();
    static u32 getW32logDiskCount();
    // Hosted volume i (the volumes follow the physical drives); null when i is
    // not below the volume count.
    static Ref<Disk> w32logDiskAt(u32 i);
    // The first entry that is not a Windows volume and whose Windows drive
    // number is n; null when there is none. Never waits for a scan.
    static Ref<Disk> physDriveByWindowsNr(u32 n);
};
