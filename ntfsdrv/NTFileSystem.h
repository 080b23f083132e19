#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/filesvc/FileSys.h"

// Duplora's NTFS driver: an NTFS volume on a block device, served as the
// platform's file system. A writable mount writes, creates, renames and
// removes files and folders; a read-only one refuses every change.
class NTFileSystem : public FileSys {
public:
    // Null when the device holds no NTFS volume that the driver accepts.
    static Ref<FileSys> create(const Ref<BlockDev>& device, bool writable);
};
