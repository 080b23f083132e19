#pragma once
#include <string>
#include <vector>
#include "partition/Disk.h"
#include "platform/system/TList.h"

class VolumeSnapshotSet;

// The application's hardware layer: owns the drive list of the last scan and
// the "HW Thread" that rebuilds it on request. Hosted, the list holds the
// host's drives first (the drives of DUPLORA_DRIVES, in their order), the
// volumes on them after those, then any disks over shadow copies. Accessors that read the list wait for a running
// scan; the list itself is guarded, so that a reader and the scan never meet.
struct DplHW {
    static constexpr u32 NONE = 0xFFFFFFFF;

    // Creates the state and starts the HW Thread; no scan runs until one is requested.
    static void startHwThread();
    static bool isScanDone();
    static void requestRescan();
    static void waitForScan();

    static u32 driveCount();
    // Hosted: the entries of the drive setting that gave no drive (not an
    // image file nor a block device, or one that cannot be opened), by path.
    static std::vector<std::string> unusableDriveEntries();
    // Null at or past the end.
    static Ref<Disk> driveAt(u32 index);
    // Index of the same object; NONE when absent.
    static u32 indexOfDrive(const Ref<Disk>& disk);
    // Never waits (the scan and the shadow copies use it).
    static u32 appendDrive(const Ref<Disk>& disk);
    // Reads the drive's partition table again; the old entry stays when that fails.
    static void reloadDrive(u32 index);
    static u64 largestDriveSizeMB();
    static u64 smallestDriveSizeMB();
    static u64 largestPartitionSizeMB();
    static u64 smallestPartitionSizeMB();
    // Hosted: stops the host's administration; empties the list and releases the shadow-copy set.
    static void reset();
    // Runs on the HW Thread: rebuilds the list.
    static void scanDrives();
    // The device names a booted scan probes, in probing order.
    static std::vector<Ref<String>> bootedDriveNames();

    // Installs a drive list directly (tests; null: an empty list).
    static void setDrives(const Ref<TList<Ref<Disk>>>& list, u32 physDiskCount, u32 logDiskCount);

    // Hosted drives and volumes.
    static u32 getW32physDiskCount();
    static u32 getW32logDiskCount();
    static Ref<Disk> w32physDiskAt(u32 i);
    // Null when i is not below the volume count.
    static Ref<Disk> w32logDiskAt(u32 i);
    // The first entry that is not a volume and whose drive number (its place
    // in DUPLORA_DRIVES) is n; null when there is none. Never waits for a scan.
    static Ref<Disk> physDriveByWindowsNr(u32 n);
    static u32 findPhysDriveW32(u32 n);
    static u32 findLetterW32(u32 letter);
    static void stopHostAdmin();

    // The one current shadow-copy set (null releases it).
    static void setSnapshotSet(const Ref<VolumeSnapshotSet>& set);
};

// After every scan: marks dynamic drives and the volumes on them.
void markDynamicVolumes();
// Writes the hosted drives to standard output (nothing when booted).
void dumpW32PhysicalDrives();
