#pragma once
#include <string>
#include "FATFileSystem.h"

class FATDirEntry;
class FATStream;

// A directory of 32-byte entries.
class FATDir : public virtual FATDirListing, public virtual Object {
public:
    virtual void freeEntry(u32 index) = 0;
    // First of count consecutive entries reserved for a new item; all ones on failure.
    virtual u32 allocateEntries(u32 count) = 0;
    virtual bool writeEntry(u32 index, const u8* entry) = 0;
    // False beyond the directory's data.
    virtual bool readEntry(u32 index, u8* entry) = 0;
    virtual Ref<FATDirEntry> findEntry(const Ref<String>& name) = 0;
    virtual Ref<FATDirEntry> createEntry(const Ref<String>& name, bool isDirectory) = 0;
    virtual u32 firstCluster() = 0;
    virtual bool isRoot() = 0;
};

// Search, creation and listing, common to both kinds of directory.
class FATDirBase : public FATDir {
public:
    void freeEntry(u32 index) override;
    u32 allocateEntries(u32 count) override;
    Ref<FATDirEntry> findEntry(const Ref<String>& name) override;
    Ref<FATDirEntry> createEntry(const Ref<String>& name, bool isDirectory) override;
    bool getItem(u32 position, FATEntryInfo* out) override;
    // A unique short name for a new item here; null when none is free.
    Ref<String> makeShortName(const Ref<String>& longName);

protected:
    explicit FATDirBase(const Ref<FATFileSystem>& vol) : volume(vol) {}
    // Marks count entries from first free (deleted, nothing else kept).
    void releaseEntries(u32 first, u32 count);
    WeakRef<FATFileSystem> volume;
};

// The fixed root region of FAT12 and FAT16.
class FATRootDir : public FATDirBase {
public:
    static Ref<FATRootDir> create(const Ref<FATFileSystem>& vol, u32 firstSector, u32 sizeBytes);
    bool writeEntry(u32 index, const u8* entry) override;
    bool readEntry(u32 index, u8* entry) override;
    u32 firstCluster() override { return 0; }
    bool isRoot() override { return true; }

private:
    FATRootDir(const Ref<FATFileSystem>& vol, u32 first, u32 size)
        : FATDirBase(vol), firstSector(first), sizeBytes(size) {}
    u32 firstSector;
    u32 sizeBytes;
};

// A directory kept in a cluster chain: subdirectories and the FAT32 root.
class FATChainDir : public FATDirBase {
public:
    static Ref<FATChainDir> create(const Ref<FATFileSystem>& vol, const Ref<FATStream>& stream, bool root);
    bool writeEntry(u32 index, const u8* entry) override;
    bool readEntry(u32 index, u8* entry) override;
    u32 firstCluster() override;
    bool isRoot() override { return root != 0; }
    Ref<FATStream> dataStream() const;
    ~FATChainDir() override;

private:
    FATChainDir(const Ref<FATFileSystem>& vol, const Ref<FATStream>& s, bool r);
    Ref<FATStream> stream;
    u8 root;
};

// One item of a directory; keeps its short entry current.
class FATDirEntry : public virtual Object {
public:
    static Ref<FATDirEntry> create(const Ref<FATDir>& dir, u32 index);
    u32 fileSize();
    u32 firstCluster();
    bool setFirstCluster(u32 cluster);
    bool setFileSize(u32 size);
    bool isDirectory();
    // kind 0: system (with read-only), 1: hidden, 2: read-only.
    bool setAttribute(u32 kind, bool on);
    Ref<FATDir> directory() const { return dir; }
    u32 getFirstIndex() const { return firstIndex; }
    u32 getShortIndex() const { return shortIndex; }

private:
    FATDirEntry() = default;
    bool readShort(u8* e);
    Ref<FATDir> dir;
    u32 firstIndex = 0;
    u32 shortIndex = 0;
};

// Writes the "." and ".." entries of a new directory.
bool initDirectory(const Ref<FATChainDir>& dir);

// Entry-level helpers over the bytes of one entry (platform/ondisk/FATDirectoryEntry.h).
Ref<String> entryName(const u8* e);
// Fills the 11-byte name field from a short name such as "README~1.TXT".
void fillShortName(const Ref<String>& shortName, u8* name11);
// A name as the UTF-16 units of its long name: UTF-8 decoded, any other byte
// taken as Latin-1; entryName gives a long name's units back as UTF-8.
std::u16string longNameUnits(const Ref<String>& name);
// Writes up to 13 units of a long name from start into a long-name entry.
void putLongNamePart(u8* e, const std::u16string& units, u32 start);
u16 fatDate(const DateTime& t);
u16 fatTime(const DateTime& t);
