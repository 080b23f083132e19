#pragma once
#include "platform/blockdevsvc/BlockDevice.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/filesvc/FileSys.h"

// Duplora's NTFS driver: an NTFS volume on a block device, served as the
// platform's file system. Read-only or writable; for now a writable mount
// reads the same and its changing operations report failure.
class NTFileSystem : public FileSys {
public:
    // Null when the device holds no NTFS volume that the driver accepts.
    static Ref<FileSys> create(const Ref<BlockDevice>& device, bool writable);
    static Ref<FileSys> create(const Ref<BlockDev>& device, bool writable);
};
