#pragma once
#include <string>
#include "copycore/access/FileAccessorFactory.h"

// A registry hive of a volume, copied into a private temporary file for
// hivex (mode 0600 in a folder of mode 0700) and written back through the
// volume's file access after hivex committed it. The copy is removed when the
// object goes.
class HiveFile : public virtual Object {
public:
    // Null when the file does not open writable, is empty or larger than the
    // bound, or the copy cannot be made.
    static Ref<HiveFile> create(const Ref<FileAccessorFactory>& factory, const Ref<String>& path);
    const std::string& localPath() const { return local; }
    // Writes the committed local copy back; false when the file on the volume
    // did not take all of it or does not have its length afterwards.
    bool writeBack();
    ~HiveFile() override;

private:
    HiveFile() = default;
    Ref<File> file;
    std::string folder;
    std::string local;
};

// Hives of more than this many bytes are left alone.
constexpr u32 HIVE_MAX_BYTES = 0x20000000;
