#pragma once
// Image-file drives of the hosted drive list for the dialogs' tests:
// sparse files, partitioned with sfdisk where a test asks for it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "duplora/core/DplHW.h"
#include "tests/support/TestSupport.h"

class DriveFixture {
public:
    // Each entry: size in MiB and an sfdisk script ("" for none).
    struct Drive {
        u64 mib;
        std::string layout;
    };
    // relative: the drives are named by file name only (the test works in the
    // fixture's folder), so that screenshots do not show a temporary path.
    explicit DriveFixture(const std::vector<Drive>& drives, bool relative = false) {
        if (relative) {
            char here[4096];
            if (getcwd(here, sizeof here)) before = here;
            EXPECT_EQ(chdir(dir.path().c_str()), 0);
        }
        std::string list;
        for (size_t i = 0; i < drives.size(); ++i) {
            std::string path = dir.file("drive" + std::to_string(i) + ".img");
            EXPECT_TRUE(testsupport::makeSparseFile(path, drives[i].mib << 20));
            if (!drives[i].layout.empty()) {
                testsupport::ToolResult r = testsupport::runTool({"sfdisk", "-q", path}, drives[i].layout);
                EXPECT_EQ(r.status, 0) << r.output;
            }
            paths.push_back(path);
            list += (list.empty() ? "" : ",") + (relative ? "drive" + std::to_string(i) + ".img" : path);
        }
        setenv("DUPLORA_DRIVES", list.c_str(), 1);
        setenv("VELNAR_ROOT", dir.path().c_str(), 1);
        DplHW::startHwThread();
        DplHW::requestRescan();
        DplHW::waitForScan();
    }
    ~DriveFixture() {
        DplHW::stopHostAdmin();
        DplHW::reset();
        unsetenv("DUPLORA_DRIVES");
        if (!before.empty()) { EXPECT_EQ(chdir(before.c_str()), 0); }
    }
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    std::string before;
};
