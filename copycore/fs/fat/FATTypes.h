#pragma once
#include <vector>
#include "platform/ondisk/ClusterRun.h"
#include "platform/system/Stream.h"
#include "platform/system/String.h"

// A cluster chain: stretches of consecutive clusters in file order (never
// sparse).
typedef std::vector<ClusterRun> RunList;

// What a directory listing yields for one item.
struct FATEntryInfo {
    Ref<String> name;
    u64 size = 0;
    u64 size2 = 0;
    u64 created = 0;   // (creation date << 32) | (creation time << 8) | tenths
    u64 accessed = 0;  // last access date << 32
};

// The listing side of a directory.
class FATDirListing : public virtual Object {
public:
    // The item at that position; false past the last one.
    virtual bool getItem(u32 position, FATEntryInfo* out) = 0;
};

// A file's stream as handed out by the volume; reads and writes through the
// platform stream interfaces.
class FATStreamAccess : public virtual InStrm, public virtual OutStrm, public virtual Object {
public:
    virtual u64 size() = 0;
    virtual void seek(u64 offset, bool relative) = 0;
    virtual u64 tell() = 0;
    // Cuts the file at the current position.
    virtual void truncate() = 0;
    // "system", "hidden" or "readonly", set when value is "true".
    virtual void setAttribute(const Ref<String>& name, const Ref<String>& value) = 0;
    virtual const RunList& runs() = 0;
};

// openFile and openDirectory flags.
constexpr u32 FAT_OPEN_WRITE = 0x2;
constexpr u32 FAT_OPEN_CREATE = 0x8;
