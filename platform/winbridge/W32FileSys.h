#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "../system/String.h"
#include "../windiskadmin/HostVolumes.h"

// One entry of a hosted directory listing.
struct W32DirRecord {
    Ref<String> name;
    u32 kind = 0;  // 1 directory, 2 file
    u64 size = 0;
};

// Files of hosted volumes, by paths of the form "C:\folder\file". On Linux a
// volume letter is a directory volume (DUPLORA_DRIVES "X=DIR", or one set by
// mapVolume) or a partition of the hosted drives that is mounted; paths are
// reached through POSIX calls beneath its folder or mount point. A partition
// that no mount holds is reached by the engine's own drivers instead, over
// the device that openPartition gives. Handles are numbers from 1; 0 is failure.
class W32FileSys : public virtual Object {
public:
    static constexpr u32 KIND_DIRECTORY = 1;
    static constexpr u32 KIND_FILE = 2;

    // What a volume letter is here.
    enum VolumeKind : u32 {
        VOLUME_NONE = 0,
        VOLUME_DIRECTORY = 1,
        VOLUME_MOUNTED = 2,    // a partition mounted at its root: reached by POSIX paths
        VOLUME_PARTITION = 3,  // a partition that no mount holds
        VOLUME_BUSY = 4,       // a partition held by a mount that shows no root of it
    };

    static Ref<W32FileSys> create();
    // The kind of letter; the partition volume for the partition kinds, the
    // folder or mount point for the other two.
    static VolumeKind volumeKind(char letter, HostVolume* partition, std::string* root);
    // A partition volume opened and locked for the engine's own drivers; null
    // when it does not open or the lock is refused (mounted, or in use).
    static Ref<BlockDev> openPartition(const HostVolume& partition);
    // Makes letter a directory volume at dir (an empty dir removes it).
    static void mapVolume(char letter, const std::string& dir);
    // The host folder of a volume letter (a directory volume's folder or a
    // mounted partition's mount point); empty when the letter has none.
    static std::string volumeRoot(char letter);

    u32 open(const Ref<String>& path, u32 kind, bool writable);
    // Creates a file or directory in an open directory; an existing one stays.
    bool create(u32 dirHandle, const Ref<String>& name, u32 kind);
    void close(u32 handle);
    u32 read(u32 handle, u64 offset, u32 n, void* dst);
    u32 write(u32 handle, u64 offset, u32 n, const void* src);
    u64 size(u32 handle);
    bool setSize(u32 handle, u64 size);
    u32 entryCount(u32 dirHandle);
    void entry(W32DirRecord* out, u32 dirHandle, u32 index);
    // The free bytes of the volume that holds path; false when it is none.
    bool freeSpace(const Ref<String>& path, u64* totalBytes, u64* freeBytes);
    // Makes what was written on the file system that holds path durable
    // (syncfs); false when path names no place or the system reports an error
    // of a write-back.
    bool syncVolume(const Ref<String>& path);
    // The DOS attributes, kept beside the item (its mode stays as it is, so
    // that a read-only folder still takes new files as on the host system).
    bool setAttributes(u32 handle, bool readonly, bool hidden);

    // The host path of a hosted path; empty when it names no place on a volume
    // or holds a component that would leave it.
    static std::string hostPath(const Ref<String>& path);
    ~W32FileSys() override;

private:
    W32FileSys() = default;
    struct Item {
        int fd = -1;
        // the same file for reads that bypass the page cache; -1 where the
        // file system refuses them
        int directFd = -1;
        std::unique_ptr<std::atomic<bool>> directRefused;
        u32 kind = 0;
        std::string host;
        std::vector<W32DirRecord> entries;
    };
    Item* find(u32 handle);
    // The descriptors of an open file, taken under the lock; false for any other handle.
    bool descriptors(u32 handle, int* fd, int* directFd, std::atomic<bool>** refused);
    std::mutex lock;
    std::map<u32, Item> items;
    u32 nextHandle = 1;
};
