#pragma once
#include <hivex.h>
#include <vector>
#include "copycore/access/FileAccessorFactory.h"
#include "copycore/mbrhelper/HiveFile.h"

// The boot configuration store "/Boot/BCD" of one volume, loaded whole and
// patched in place as raw bytes.
class BcdEditor {
public:
    BcdEditor(const Ref<FileAccessorFactory>& factory, u32 oldSignature, u32 newSignature);
    bool loaded() const { return !contents.empty(); }
    void patchBcd(u64 oldOffset, u64 newOffset);
    // Writes the store back when a cell changed; false when that write failed.
    bool commit();

private:
    u32 oldSignature, newSignature;
    std::vector<u8> contents;
    Ref<File> file;
    bool changed = false;
};

// The values of the SYSTEM hive's key MountedDevices, edited through hivex
// on a private copy of the hive.
class MountedDevicesEditor {
public:
    MountedDevicesEditor(const Ref<FileAccessorFactory>& factory, const Ref<String>& path, u32 oldSignature,
                         u32 newSignature);
    ~MountedDevicesEditor();
    bool isOpen() const { return handle != nullptr; }
    void patch(u64 sourceOffset, u64 targetOffset);
    // Sets the values, commits the hive and writes it back to the volume when
    // something changed; false when any of that failed.
    bool commit();

    struct Value {
        std::vector<char> key;  // with its terminating zero
        hive_type type;
        std::vector<char> data;
    };

private:
    void close();

    u32 oldSignature, newSignature;
    Ref<HiveFile> hive;
    hive_h* handle = nullptr;
    hive_node_h node = 0;
    std::vector<Value> values;
    bool changed = false;
};

// WINDOWS/SYSTEM32/CONFIG/SYSTEM, each name matched ignoring letter case and
// kept as the volume stores it; null when one is missing.
Ref<String> findSystemHive(const Ref<FileAccessorFactory>& factory);
