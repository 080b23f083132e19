#pragma once
#include "../system/Stream.h"
#include "../system/String.h"

class File;

// One item of a file system: a file or a directory.
class FSItem : public virtual Object {
public:
    virtual Ref<String> name() = 0;
    virtual Ref<String> path() = 0;
    virtual Ref<String> parentPath() = 0;
    virtual u64 size() = 0;
    virtual u32 kind() = 0;
    virtual Ref<File> asFile() = 0;
    virtual Ref<Object> asDirectory() = 0;
    virtual Ref<Object> asLink() = 0;
};

// A file that reads, writes and seeks at one position.
class File : public virtual FSItem, public virtual InStrm, public virtual OutStrm {
public:
    // A file of the platform's own file names ("/logs/x"), under the platform
    // root. For reading: null when it is missing or no plain file. For
    // writing: created when missing and started empty. Null when it cannot be
    // opened.
    static Ref<File> open(const char* platformPath, bool forWrite);

    virtual u32 seek(u32 offset) = 0;
    virtual u32 position() = 0;
    virtual u32 setSize(u32 size) = 0;
};
