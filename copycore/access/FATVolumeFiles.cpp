/*
 * Presents the FAT driver's streams and listings through numbered handles with explicit positions.
 * Opening stores an item in a table and hands out its number; later calls look the item up, seek
 * its stream to the wanted position and then transfer. The mutex guards the table and the counter,
 * while the driver calls run outside it. Closing a handle removes the table's references, and a
 * call already under way keeps the object alive through its own copy.
 */
#include <map>
#include <mutex>
#include "FileAccessorFactory.h"
#include "VolumeFiles.h"
#include "copycore/fs/fat/FATVolume.h"

namespace {

// The engine's FAT driver, whose files are streams with a position: each
// handle holds an open stream, or a directory's listing and path.
class FATVolumeFiles : public VolumeFiles {
public:
    explicit FATVolumeFiles(const Ref<FATVolume>& volume) : volume(volume) {}

    char separator() override { return '/'; }
    u32 open(const Ref<String>& path, u32 kind, bool writable) override {
        Item item;
        item.path = path ? path : String::create("");
        if (kind == KIND_FILE) item.file = volume->openFile(item.path, writable ? FAT_OPEN_WRITE : 0);
        else if (kind == KIND_DIRECTORY) item.listing = volume->openDirectory(item.path, 0);
        // Covers a failed open as well as a kind that is neither file nor directory; 0 is free to
        // mean failure because numbering starts at 1.
        if (!item.file && !item.listing) return 0;
        std::lock_guard<std::mutex> g(lock);
        u32 h = next++;
        items[h] = item;
        return h;
    }
    bool create(u32 directory, const Ref<String>& name, u32 kind) override {
        Item dir = find(directory);
        if (!dir.listing || !name) return false;
        // In the root the stored path is empty, and the name then stands alone without a separator
        // in front.
        Ref<String> path = dir.path->isEmpty() ? name : joinWith(dir.path, name, '/');
        // The object opened here is released at once: opening with FAT_OPEN_CREATE is what makes
        // the entry, and the caller has to open it again for a handle.
        if (kind == KIND_DIRECTORY) return bool(volume->openDirectory(path, FAT_OPEN_WRITE | FAT_OPEN_CREATE));
        return bool(volume->openFile(path, FAT_OPEN_WRITE | FAT_OPEN_CREATE));
    }
    void close(u32 handle) override {
        std::lock_guard<std::mutex> g(lock);
        // Erasing a number that is not in the table does nothing, so closing twice does no harm;
        // numbers are counted upward and not taken from closed handles.
        items.erase(handle);
    }
    u32 read(u32 handle, u64 position, u32 n, void* dst) override {
        Ref<FATStreamAccess> s = at(handle, position);
        return s ? s->read(dst, n) : 0;
    }
    u32 write(u32 handle, u64 position, u32 n, const void* src) override {
        Ref<FATStreamAccess> s = at(handle, position);
        return s ? s->write(src, n) : 0;
    }
    u64 size(u32 handle) override {
        Ref<FATStreamAccess> s = find(handle).file;
        return s ? s->size() : 0;
    }
    u64 setSize(u32 handle, u64 size) override {
        Ref<FATStreamAccess> s = find(handle).file;
        if (!s) return 0;
        // An equal size also comes this way and cuts nothing off.
        if (size <= s->size()) {
            s->seek(size, false);
            s->truncate();
            return s->size();
        }
        // a stream grows only by what is written into it
        static const u8 zeros[4096] = {};
        // Growing from 1000 to 10000 bytes writes blocks of 4096, 4096 and 808 zeros. The loop
        // advances by what was accepted, so a short write is continued from where it stopped.
        for (u64 have = s->size(); have < size;) {
            s->seek(have, false);
            u32 z = u32(size - have < sizeof zeros ? size - have : sizeof zeros);
            u32 k = s->write(zeros, z);
            // No progress, as on a full volume, would otherwise loop forever; the size returned
            // below then tells the caller how far it got.
            if (k == 0) break;
            have += k;
        }
        return s->size();
    }
    bool entry(u32 directory, u32 index, Ref<String>* name) override {
        Ref<FATDirListing> listing = find(directory).listing;
        FATEntryInfo info;
        // the listing ends at its first missing item
        if (!listing || !listing->getItem(index, &info) || !info.name) return false;
        *name = info.name;
        return true;
    }

    bool exists(const Ref<String>& path) override { return bool(volume->openFile(path, 0)); }
    u64 freeSectors() override { return volume->getFreeBlocks(); }
    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<FATStreamAccess> s = volume->openFile(path, FAT_OPEN_WRITE);
        if (!s) return false;
        s->setAttribute(name, value);
        return true;
    }
    bool flush() override { return volume->sync(); }
    // The driver reads through its sector cache, never into the caller's memory.
    bool readsWholeBuffers() override { return true; }

private:
    struct Item {
        Ref<String> path;
        Ref<FATStreamAccess> file;
        Ref<FATDirListing> listing;
    };
    Item find(u32 handle) {
        std::lock_guard<std::mutex> g(lock);
        auto it = items.find(handle);
        // Returns a copy, whose references outlast the lock. An unknown handle gives an empty
        // item, so callers need test just the file or listing they want.
        return it == items.end() ? Item() : it->second;
    }
    // The handle's stream at position; null when it is no file or the
    // position lies past its end.
    Ref<FATStreamAccess> at(u32 handle, u64 position) {
        Ref<FATStreamAccess> s = find(handle).file;
        if (!s) return nullptr;
        s->seek(position, false);
        // The seek's outcome is checked by reading the position back, so that a transfer never
        // lands at another offset than the one asked for.
        return s->tell() == position ? s : nullptr;
    }

    Ref<FATVolume> volume;
    std::mutex lock;
    std::map<u32, Item> items;
    u32 next = 1;
};

}  // namespace

Ref<VolumeFiles> VolumeFiles::overFAT(const Ref<FATVolume>& volume) {
    return volume ? Ref<VolumeFiles>(new FATVolumeFiles(volume)) : nullptr;
}
