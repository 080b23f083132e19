/*
 * Turns slash-separated paths into open files and directories. walk follows the path up to its
 * last slash, and openFile and openDirectory then look up or create the remaining leaf in the
 * directory it returns. Both go through lookup, which consults a table of weak references under
 * the lock, so that one directory entry is served by one live stream. A newly created entry gets
 * its stream entered in that table by registerStream.
 */
#include <vector>
#include "FATDir.h"
#include "FATFileSystem.h"
#include "FATOpenFiles.h"
#include "copycore/log/Logger.h"

namespace {
// One file is one place in one directory: the directory's first cluster and
// the index of the item's first entry.
u64 streamKey(const Ref<FATDirEntry>& entry) {
    // The directory's first cluster fills the high half and the entry index the low half: cluster
    // 5, index 3 gives 0x0000000500000003. Without a directory the high half is 0.
    Ref<FATDir> dir = entry->directory();
    return (u64(dir ? dir->firstCluster() : 0) << 32) | entry->getFirstIndex();
}

bool isDirectoryStream(const Ref<FATStream>& stream) {
    Ref<FATDirEntry> entry = stream ? stream->dirEntry() : nullptr;
    return entry && entry->isDirectory();
}

// "." and "..": steps of a path, never names of items.
bool isDotStep(const Ref<String>& step) { return step->str() == "." || step->str() == ".."; }
}

// The table holds weak references, so it does not keep a stream alive. Registering a second stream
// for the same entry replaces the first.
void FATFileSystem::registerStream(const Ref<FATStream>& stream) {
    MonLock guard(lock);
    if (openFiles && stream && stream->dirEntry())
        openFiles->streams[streamKey(stream->dirEntry())] = WeakRef<FATStream>(stream);
}

// Finding the entry, checking the table and adding a new stream happen under one lock, so two
// callers cannot each create a stream for the same entry here. Null stands for a missing name as
// well as for a failed creation.
Ref<FATStream> FATFileSystem::lookup(const Ref<FATDir>& dir, const Ref<String>& name, bool writable) {
    MonLock guard(lock);
    if (!dir || !openFiles) return nullptr;
    Ref<FATDirEntry> entry = dir->findEntry(name);
    if (!entry) return nullptr;
    u64 key = streamKey(entry);
    auto it = openFiles->streams.find(key);
    if (it != openFiles->streams.end()) {
        Ref<FATStream> open = it->second.get();
        if (open) {
            // A writer shares the stream a reader opened before it.
            if (writable) open->makeWritable();
            return open;
        }
        // The stream behind this reference is gone, so the slot is cleared and a new stream takes
        // its place below.
        openFiles->streams.erase(it);
    }
    Ref<FATStream> stream = FATStream::create(Ref<FATFileSystem>(this), entry, !writable);
    if (!stream) {
        logAt(LOG_ERROR)->str("Out of memory").endl();
        return nullptr;
    }
    openFiles->streams[key] = WeakRef<FATStream>(stream);
    return stream;
}

Ref<FATDir> FATFileSystem::openSubDir(const Ref<FATStream>& stream) {
    return FATChainDir::create(Ref<FATFileSystem>(this), stream, false);
}

// Resolves the steps that end in a slash and leaves the rest to the caller. For "a/../b/c.txt" it
// enters a, returns to the root, enters b and sets leafStart to 7. A path without a slash gives
// the root and 0; one ending in a slash gives an empty leaf. leafStart may be null and is set only
// on success.
Ref<FATDir> FATFileSystem::walk(const Ref<String>& path, u32* leafStart) {
    Ref<FATDir> dir = rootDir();
    if (!dir || !path) return nullptr;
    // The directories walked through, for "..".
    std::vector<Ref<FATDir>> above;
    u32 pos = 0;
    for (;;) {
        u32 slash = path->indexOf('/', pos);
        if (slash == ALL_ONES32) break;
        // Empty components (a leading or doubled '/') and "." stay in the same
        // directory; ".." goes back up, never above the root.
        Ref<String> step = path->substring(pos, slash - pos);
        // Going up uses the directories remembered on the way down, not a lookup of ".." on the
        // volume. With none remembered the walk is at the root and stays there.
        if (step->str() == "..") {
            if (!above.empty()) {
                dir = above.back();
                above.pop_back();
            }
        } else if (slash > pos && step->str() != ".") {
            // Asked for as writable even when the caller only reads, since openFile and
            // openDirectory may create an entry in the directory the walk ends in.
            Ref<FATStream> stream = lookup(dir, step, true);
            if (!stream) return nullptr;
            if (!isDirectoryStream(stream)) {
                logAt(LOG_WARNING)->str("Not a directory: ").str(step).endl();
                return nullptr;
            }
            above.push_back(dir);
            dir = openSubDir(stream);
            if (!dir) return nullptr;
        }
        pos = slash + 1;
    }
    if (leafStart) *leafStart = pos;
    return dir;
}

Ref<FATStreamAccess> FATFileSystem::openFile(const Ref<String>& path, u32 flags) {
    bool writable = (flags & FAT_OPEN_WRITE) != 0;
    u32 leafAt = 0;
    Ref<FATDir> parent = walk(path, &leafAt);
    if (!parent) return nullptr;
    Ref<String> leaf = path->substring(leafAt);
    // An empty leaf means the path was empty or ended in a slash, so it names no file.
    if (leaf->isEmpty() || isDotStep(leaf)) return nullptr;
    Ref<FATStream> stream = lookup(parent, leaf, writable);
    if (stream && isDirectoryStream(stream)) {
        logAt(LOG_WARNING)->str("A directory is not opened as a file: ").str(leaf).endl();
        return nullptr;
    }
    if (stream) return stream;
    if (!(flags & FAT_OPEN_CREATE)) return nullptr;
    Ref<FATDirEntry> entry = parent->createEntry(leaf, false);
    if (!entry || entry->isDirectory()) return nullptr;
    stream = FATStream::create(Ref<FATFileSystem>(this), entry, !writable);
    if (!stream) {
        logAt(LOG_ERROR)->str("Out of memory").endl();
        return nullptr;
    }
    // Without this, a later lookup of the same entry would open a second stream beside this one.
    registerStream(stream);
    return stream;
}

Ref<FATDirListing> FATFileSystem::openDirectory(const Ref<String>& path, u32 flags) {
    if (!path) return nullptr;
    u32 leafAt = 0;
    Ref<FATDir> parent = walk(path, &leafAt);
    if (!parent) return nullptr;
    Ref<String> leaf = path->substring(leafAt);
    // A last step "." or ".." is walked like the ones before it.
    if (isDotStep(leaf)) return walk(path->concat("/"), nullptr);
    // A trailing slash has already been walked, so "a/b/" yields b itself, and "" or "/" yields
    // the root.
    if (leaf->isEmpty()) return parent;
    Ref<FATStream> stream = lookup(parent, leaf, true);
    if (stream && !isDirectoryStream(stream)) {
        logAt(LOG_WARNING)->str("A file is not opened as a directory: ").str(leaf).endl();
        return nullptr;
    }
    if (stream) return openSubDir(stream);
    if (!(flags & FAT_OPEN_CREATE)) return nullptr;
    Ref<FATDirEntry> entry = parent->createEntry(leaf, true);
    if (!entry) return nullptr;
    stream = FATStream::create(Ref<FATFileSystem>(this), entry, false);
    Ref<FATChainDir> dir = FATChainDir::create(Ref<FATFileSystem>(this), stream, false);
    // The new directory's contents are set up before its stream is registered, so one whose setup
    // fails is never handed out through the table by this call.
    if (!dir || !initDirectory(dir)) return nullptr;
    registerStream(stream);
    return dir;
}
