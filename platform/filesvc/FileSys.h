#pragma once
#include "../system/String.h"

namespace Velnar14 {

// What a file system tells about one item: an open one or a directory entry.
// Times are packed date-times (year in bits 51-62, month 47-50, day 42-46,
// hour 37-41, minute 31-36, second 25-30, millisecond 15-24).
class ItemInfo : public virtual Object {
public:
    static constexpr u32 KIND_DIRECTORY = 1;
    static constexpr u32 KIND_FILE = 2;

    static Ref<ItemInfo> create(const Ref<String>& name, u32 kind, u64 size, u64 modified, u64 accessed, u64 created) {
        Ref<ItemInfo> i(new ItemInfo());
        i->itemName = name;
        i->itemKind = kind;
        i->itemSize = size;
        i->modified = modified;
        i->accessed = accessed;
        i->created = created;
        return i;
    }

    u64 size() const { return itemSize; }
    u64 accessTime() const { return accessed; }
    u64 creationTime() const { return created; }
    u64 modificationTime() const { return modified; }
    Ref<String> name() const { return itemName; }
    u32 kind() const { return itemKind; }

private:
    ItemInfo() = default;
    Ref<String> itemName;
    u32 itemKind = 0;
    u64 itemSize = 0, modified = 0, accessed = 0, created = 0;
};

// The runs of a file's data on its volume, one at a time. Before the first
// next(), after the last run and for a file without runs, the position
// accessors give all ones.
class ExtentIter : public virtual Object {
public:
    // Byte offset of the current run within the file.
    virtual u64 fileOffset() = 0;
    // Byte offset of the current run on the volume (0 for a run without clusters).
    virtual u64 diskOffset() = 0;
    // Length of the current run in bytes.
    virtual u64 length() = 0;
    // 1 for a run of no clusters, 0 otherwise.
    virtual u32 runKind() = 0;
    // Kind 0: the next run with clusters; 1: the next empty run; 2: the next run
    // of any kind. False after the last.
    virtual bool next(u32 kind) = 0;
    virtual void reset() = 0;
};

// Three words, the result of the reserved operation 13.
struct Words3 {
    u32 w[3] = {0, 0, 0};
};

// The platform's file-system interface. Handles are u32 numbers, 0 is failure;
// VOLUME names the volume itself. Buffers of read and write are the caller's
// own memory.
class FileSys : public virtual Object {
public:
    static constexpr u32 VOLUME = 0xF0F0F0F0u;
    static constexpr u32 KIND_DIRECTORY = 1;
    static constexpr u32 KIND_FILE = 2;
    static constexpr u32 KIND_VOLUME = 7;
    // Result of an operation or attribute name that the file system does not offer.
    static constexpr u32 NOT_OFFERED = 0x40;
    // Result for a handle that is not open.
    static constexpr u32 NOT_OPEN = 0xFFFFFFFFu;

    virtual bool reserved0() = 0;
    // Kind 1 a directory, 2 a file, 7 the volume (the path is then ignored).
    virtual u32 openPath(const Ref<String>& path, u32 kind, bool forWrite) = 0;
    virtual u32 kind(u32 handle) = 0;
    // Volume handle: writes what the caches hold; false for other handles.
    virtual bool flush(u32 handle) = 0;
    virtual bool reserved4(u32 a, u32 b, u32 c) = 0;
    virtual void close(u32 handle) = 0;
    // Volume handle: the volume's size in bytes.
    virtual u64 capacity(u32 handle) = 0;
    virtual u32 reserved7(u32 a, u32 b, u32 c, u32 d) = 0;
    virtual u32 reserved8(u32 a, u32 b, u32 c, u32 d) = 0;
    // "hidden" or "system", a one-byte value (1 sets, 0 clears); 0 on success.
    virtual u32 setAttribute(u32 handle, const Ref<String>& name, const void* value, u32 size) = 0;
    virtual u32 reserved10(u32 a, const Ref<String>& s, u32 b, u32 c) = 0;
    // Bytes transferred; 0 when nothing was.
    virtual u32 read(u32 handle, void* buffer, u64 position, u32 count) = 0;
    virtual u32 write(u32 handle, const void* buffer, u64 position, u32 count) = 0;
    virtual Words3 reserved13(u32 a, const Ref<Object>& r) = 0;
    virtual void reserved14(u32 a, u32 b, u32 c, u32 d) = 0;
    // A file's size in bytes; for the volume handle the bytes in use.
    virtual u64 size(u32 handle) = 0;
    // Grows or cuts a file; the size reached.
    virtual u64 setSize(u32 handle, u64 size) = 0;
    // Removes the named entry of a directory; 1 or 0.
    virtual u32 remove(u32 directory, const Ref<String>& name) = 0;
    // The handle already open for the named child of a directory; 0 when none.
    virtual u32 childHandle(u32 directory, const Ref<String>& name) = 0;
    // Creates a directory (kind 1) or file (kind 2) in an open directory; 1 or 0.
    virtual u32 createPath(u32 directory, const Ref<String>& name, u32 kind) = 0;
    virtual u32 reserved20(u32 a, const Ref<String>& s, u32 b) = 0;
    // Moves or renames an open item into the directory under the name; 1 or 0.
    virtual u32 move(u32 directory, const Ref<String>& name, u32 item) = 0;
    virtual u32 entryCount(u32 directory) = 0;
    virtual Ref<ItemInfo> itemInfo(u32 handle) = 0;
    // Entry index of an open directory; null past the end.
    virtual Ref<ItemInfo> entry(u32 directory, u32 index) = 0;
    // The runs of a file's data; null when the handle is no file.
    virtual Ref<ExtentIter> extents(u32 handle) = 0;
    virtual bool isDirty() = 0;
    virtual Ref<String> volumeLabel() = 0;
};

}  // namespace Velnar14

using Velnar14::ExtentIter;
using Velnar14::FileSys;
using Velnar14::ItemInfo;
