/*
 * Checks that INI entries are listed by index in file order, keyless lines included, and that
 * loading a library by a path or an unknown name fails.
 */
#include <gtest/gtest.h>
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"

namespace {

TEST(IniFileEntries, ListedInFileOrderWithKeylessLines) {
    // The note line is no entry, so three remain, and the blanks around a value are cut off.
    Ref<IniFile> ini = IniFile::parse("[A]\nx=1\n; note\n12:34\n y = two words \n[b]\nz=3\n");
    u32 a = ini->findSection("a");
    ASSERT_EQ(a, 0u);
    EXPECT_EQ(ini->findSection("missing"), ALL_ONES32);
    ASSERT_EQ(ini->entryCount(a), 3u);
    EXPECT_EQ(ini->entryKey(a, 0)->str(), "x");
    EXPECT_EQ(ini->entryKey(a, 1)->str(), "");
    EXPECT_EQ(ini->entryValue(a, 1)->str(), "12:34");
    EXPECT_EQ(ini->entryValue(a, 2)->str(), "two words");
    EXPECT_FALSE(ini->entryKey(a, 3));
    EXPECT_FALSE(ini->value(a, String::create("")));
    // Lookups ignore case: B finds [b] and Z finds z.
    EXPECT_EQ(ini->value(ini->findSection("B"), String::create("Z"))->str(), "3");
}

TEST(Library, OnlyPlainNamesFromTheProgramFolder) {
    EXPECT_FALSE(Binary::load(String::create("../lib/velnar")));
    EXPECT_FALSE(Binary::load(String::create("/usr/lib/x86_64-linux-gnu/libc.so.6")));
    EXPECT_FALSE(Binary::load(String::create("nosuchlibraryhere")));
    EXPECT_FALSE(Binary::info(String::create("nosuchlibraryhere"), "createService"));
    EXPECT_FALSE(Binary::programFolder().empty());
}

}  // namespace
