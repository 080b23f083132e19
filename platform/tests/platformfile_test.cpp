// Files of the platform's own names, under the platform root.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/filesvc/Directory.h"
#include "platform/filesvc/File.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

TEST(PlatformFile, ReadsWritesAndRefusesWhatIsNoFile) {
    TempDir dir;
    // Maps the platform's /logs onto the logs folder of this test, so it must be set before the
    // first open.
    setenv("VELNAR_ROOT", dir.path().c_str(), 1);
    ASSERT_EQ(mkdir(dir.file("logs").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir.file("logs/a.txt"), "hello"));

    Ref<File> f = File::open("/logs/a.txt", false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 5u);
    EXPECT_EQ(f->name()->str(), "a.txt");
    char buf[16] = {};
    EXPECT_EQ(f->read(buf, 16), 5u) << "a short read gives what there is";
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(f->read(buf, 16), 0u);
    EXPECT_EQ(f->write("x", 1), 0u) << "opened for reading only";

    Ref<File> w = File::open("/logs/a.txt", true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), 0u) << "writing starts the file empty";
    EXPECT_EQ(w->write("hi", 2), 2u);
    // Releases the file before its content is read back from the host side.
    w = nullptr;
    EXPECT_EQ(readFile(dir.file("logs/a.txt")), "hi");
    EXPECT_TRUE(File::open("/logs/new.txt", true)) << "created when missing";

    EXPECT_FALSE(File::open("/logs/missing", false));
    EXPECT_FALSE(File::open("/logs", false)) << "a directory is no file";
    // A plain POSIX open of a fifo for reading blocks until a writer comes, and there is none
    // here, so a wait would hang the test.
    ASSERT_EQ(mkfifo(dir.file("logs/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(File::open("/logs/fifo", false)) << "refused at once, not waited on";
    // The target is a.txt, which opens by its own name, so the link alone is the reason for the
    // refusal.
    ASSERT_EQ(symlink(dir.file("logs/a.txt").c_str(), dir.file("logs/link").c_str()), 0);
    EXPECT_FALSE(File::open("/logs/link", false)) << "links are not followed";
    unsetenv("VELNAR_ROOT");
}
