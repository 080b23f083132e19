#pragma once
// The layout of the disk tests/fixtures/mbr-three-fs.sh makes with its
// default NTFS size: FAT32, ext4 and NTFS primaries, and an extended
// partition holding one FAT16 logical partition.
#include <string>
#include <vector>
#include "tests/support/TestSupport.h"

namespace testsupport {

// The fixture disk of a test suite, made once by mbr-three-fs.sh (extra: its
// further arguments) in a folder of its own.
struct FixtureDisk {
    TempDir* dir = nullptr;
    bool ok = false;
    std::string log;

    void make(const std::vector<std::string>& extra) {
        dir = new TempDir();
        std::vector<std::string> args = {dir->path()};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolResult r = runFixture("mbr-three-fs.sh", args);
        ok = r.status == 0;
        if (!ok) log = r.output;
    }
    void drop() {
        delete dir;
        dir = nullptr;
    }
};

}  // namespace testsupport

namespace testsupport::threefs {

constexpr u64 DISK_SECTORS = 327680;
constexpr u64 FAT32_START = 2048, FAT32_SECTORS = 69632;
constexpr u64 EXT_START = 71680, EXT_SECTORS = 32768;
constexpr u64 NTFS_START = 104448, NTFS_SECTORS = 32768;
constexpr u64 LOGICAL_START = 139264, LOGICAL_SECTORS = 32768;
// The four volumes' sizes, in table order.
constexpr u64 PART_SECTORS[] = {FAT32_SECTORS, EXT_SECTORS, NTFS_SECTORS, LOGICAL_SECTORS};

}  // namespace testsupport::threefs
