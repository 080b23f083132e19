#pragma once
// Fixture drives of the screen tests, made with sfdisk and mkfs.fat in a
// temporary folder, and the drive list over them.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "duplora/core/DplHW.h"
#include "tests/support/TestSupport.h"

namespace screenfixtures {
// A disk of mb MiB with the sfdisk script's partitions; the partitions named
// in fatStarts (start sectors, with their sizes in sectors) get a FAT volume.
inline std::string makeDisk(const testsupport::TempDir& dir, const std::string& name, u64 mb,
                            const std::string& sfdiskScript,
                            std::initializer_list<std::pair<u64, u64>> fatVolumes = {}) {
    std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::makeSparseFile(path, mb << 20));
    testsupport::ToolResult r = testsupport::runTool({"sfdisk", "-q", path}, sfdiskScript);
    EXPECT_EQ(r.status, 0) << "sfdisk: " << r.output;
    for (const auto& [start, sectors] : fatVolumes) {
        r = testsupport::runTool({"mkfs.fat", "-F", "16", "-n", "DATA", "--offset", std::to_string(start), path,
                                  std::to_string(sectors / 2)});
        EXPECT_EQ(r.status, 0) << "mkfs.fat: " << r.output;
    }
    return path;
}

// The drive list over these drives (comma-separated, as DUPLORA_DRIVES takes them).
inline void useDrives(const testsupport::TempDir& dir, const std::string& drives) {
    setenv("DUPLORA_DRIVES", drives.c_str(), 1);
    setenv("VELNAR_ROOT", dir.path().c_str(), 1);
    // The host's drive administration reads the setting when it starts.
    DplHW::reset();
    DplHW::startHwThread();
    DplHW::requestRescan();
    DplHW::waitForScan();
}
}  // namespace screenfixtures
