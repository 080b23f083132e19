#include <gtest/gtest.h>
#include "platform/system/EmbFile.h"

namespace {
std::string contentOf(const char* name) {
    Ref<EmbFile> f = EmbFile::open(name);
    if (!f) return "<none>";
    std::string bytes = f->readAll();
    return bytes;
}
}

TEST(EmbFile, OpensPlainNamesWithOrWithoutThePrefix) {
    EmbFile::add("embtest.txt", "plain");
    EXPECT_EQ(contentOf("embtest.txt"), "plain");
    EXPECT_EQ(contentOf("/emb/embtest.txt"), "plain");
    EXPECT_EQ(contentOf("/emb/missing.txt"), "<none>");
}

TEST(EmbFile, RefusesFolderPartsAndClimbing) {
    EmbFile::add("embtest2.txt", "x");
    // Names that would reach another file if the embedded files were a folder.
    for (const char* name :
         {"/emb/../embtest2.txt", "/emb/sub/embtest2.txt", "/emb//embtest2.txt", "../embtest2.txt", "/emb/..", "..",
          ".", "/emb/", "", "/emb/sub\\embtest2.txt", "/embtest2.txt", "/etc/passwd"})
        EXPECT_EQ(contentOf(name), "<none>") << name;
    EXPECT_EQ(EmbFile::open(static_cast<const char*>(nullptr)), nullptr);
    // Such names cannot be added either, so no later open can find them.
    EmbFile::add("sub/embtest3.txt", "y");
    EmbFile::add("..", "y");
    EXPECT_EQ(contentOf("/emb/sub/embtest3.txt"), "<none>");
    EXPECT_EQ(contentOf(".."), "<none>");
}
