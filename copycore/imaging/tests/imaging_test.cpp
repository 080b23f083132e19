/*
 * Checks the imaging code by its text: the file name made from a backup's name, and the defaults
 * and printed dump of new backup settings. The dump goes through a writer that keeps everything in
 * memory, so the test can search it for what must and must not appear.
 */
#include <gtest/gtest.h>
#include "copycore/imaging/ImagingCopyTask.h"
#include "platform/textio/CharPrinter.h"

namespace {
class TextWriter : public CharWriter {
public:
    void write(const char* data, u32 n) override { text.append(data, n); }
    void flush() override {}
    std::string text;
};
}  // namespace

TEST(ImageFileName, KeepsTheAllowedBytesAndEndsInImg) {
    // The ending is matched by case, so "a.IMG" gets a second one, while "a.img" stays as it is.
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"my backup:1", "my_backup_1.img"},
                 {"a.img", "a.img"},
                 {"a.IMG", "a.IMG.img"},
                 {"", ".img"},
                 {"x/../y", "x_.._y.img"},
                 {"$%-_@~`!(){}^#&", "$%-_@~`!(){}^#&.img"},
                 {"\xe9t\xe9", "\xe9t\xe9.img"}};
    for (auto& c : cases) EXPECT_EQ(ImagingCopyTask::makeImageFileName(String::create(c.in))->str(), c.out) << c.in;
}

TEST(BackupSettings, DefaultsAndADumpThatMasksThePassword) {
    Ref<BackupSettings> s = BackupSettings::create();
    EXPECT_EQ(s->getCacheSize(), 0x20000u);
    EXPECT_TRUE(s->getBriskCopy());
    EXPECT_TRUE(s->getSkipUnused());
    EXPECT_TRUE(s->getCopyFreeAreas());
    EXPECT_FALSE(s->getCopySwapFiles());
    EXPECT_EQ(s->getName()->str().rfind("Duplora Backup ", 0), 0u);
    // The round without a password must come first, as both rounds share one settings object.
    for (const char* password : {static_cast<const char*>(nullptr), "hunter2"}) {
        if (password) s->setPassword(String::create(password));
        Ref<TextWriter> w(new TextWriter());
        s->dump(CharPrinter::create(w));
        EXPECT_EQ(w->text.find("hunter2"), std::string::npos);
        EXPECT_NE(w->text.find(password ? "Password: ********" : "Password: \n"), std::string::npos) << w->text;
        EXPECT_EQ(w->text.find("Creating physical backup"), std::string::npos);
    }
}
