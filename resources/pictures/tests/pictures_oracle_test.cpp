/*
 * Writes each embedded picture to a temporary file and compares what ImageMagick's identify prints
 * for it with text built from the manifest's frame count and the picture's size.
 */
#include <gtest/gtest.h>
#include <sstream>
#include "PictureList.h"
#include "tests/support/TestSupport.h"

namespace {

// ImageMagick reads every frame of every embedded picture at its size.
TEST(PicturesOracle, IdentifyReadsEachAtItsSize) {
    REQUIRE_TOOL("identify");
    testsupport::TempDir dir;
    std::vector<PictureEntry> pictures = builtPictures();
    ASSERT_FALSE(pictures.empty());
    for (const PictureEntry& e : pictures) {
        std::string bytes = embeddedBytes(e.name);
        ASSERT_FALSE(bytes.empty()) << e.name;
        ASSERT_TRUE(testsupport::writeFile(dir.file(e.name), bytes));
        testsupport::ToolResult r = testsupport::runTool({"identify", "-format", "%m %w %h\n", dir.file(e.name)});
        ASSERT_EQ(r.status, 0) << e.name << ": " << r.output;
        // The manifest's size stands unless the name gives one; sizeFromName leaves both values
        // alone when it returns false.
        int w = e.width, h = e.height;
        sizeFromName(e.name, w, h);
        std::string expected;
        // identify prints the format once per frame, so three frames give three equal lines.
        for (int f = 0; f < e.frames; ++f) expected += "GIF " + std::to_string(w) + " " + std::to_string(h) + "\n";
        EXPECT_EQ(r.output, expected) << e.name;
    }
}

}  // namespace
