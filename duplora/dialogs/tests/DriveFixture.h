#pragma once
// Image-file drives of the hosted drive list for the dialogs' tests:
// sparse files, partitioned with sfdisk where a test asks for it.
#include <gtest/gtest.h>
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
    explicit DriveFixture(const std::vector<Drive>& drives) {
        std::string list;
        for (size_t i = 0; i < drives.size(); ++i) {
            std::string path = dir.file("drive" + std::to_string(i) + ".img");
            EXPECT_TRUE(testsupport::makeSparseFile(path, drives[i].mib << 20));
            if (!drives[i].layout.empty()) {
                testsupport::ToolResult r = testsupport::runTool({"sfdisk", "-q", path}, drives[i].layout);
                EXPECT_EQ(r.status, 0) << r.output;
            }
            paths.push_back(path);
            list += (list.empty() ? "" : ",") + path;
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
    }
    testsupport::TempDir dir;
    std::vector<std::string> paths;
};
