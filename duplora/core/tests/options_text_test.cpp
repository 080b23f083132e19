// The option store, the translation table, the language code and the formatters.
#include <cstdlib>
#include <gtest/gtest.h>
#include "duplora/core/Formatters.h"
#include "duplora/core/OptionStore.h"
#include "duplora/core/Resources.h"
#include "duplora/core/TextTable.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/EmbFile.h"
#include "platform/textio/StdIO.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

// A store for 57 options takes the ids 0 to 56; a fresh one has no values but every option
// enabled, so enabled and defined are separate states.
TEST(OptionStore, FreshStoreBoundsListsAndUndefine) {
    Ref<OptionStore> s = OptionStore::create(57);
    for (u32 i = 0; i < 57; ++i) {
        EXPECT_EQ(s->getNumber(i), OptionStore::NOT_SET);
        EXPECT_FALSE(s->isDefined(i));
        EXPECT_TRUE(s->isEnabled(i));
        EXPECT_FALSE(s->getString(i));
    }
    // Past the count: setters do nothing, getters give the not-set answers.
    s->setNumber(57, 5);
    s->setString(57, String::create("x"));
    s->setEnabled(57, true);
    EXPECT_EQ(s->getNumber(57), OptionStore::NOT_SET);
    EXPECT_FALSE(s->isDefined(57));
    EXPECT_FALSE(s->isEnabled(57));
    EXPECT_FALSE(s->getDesc(57));

    s->setNumberList(44, {3, 4, 5});
    EXPECT_EQ(s->getNumber(44), 3u);
    EXPECT_TRUE(s->isDefined(44));
    // An empty list is still a value: the option stays defined while getNumber has no first
    // element to return and gives NOT_SET. Code that needs to know whether an option was set must
    // ask isDefined.
    s->setNumberList(44, {});
    EXPECT_EQ(s->getNumber(44), OptionStore::NOT_SET);
    EXPECT_TRUE(s->isDefined(44));
    s->setNumber(2, 1);
    EXPECT_EQ(s->getNumberList(2), std::vector<u64>{1});

    s->setString(47, String::create("E"));
    s->setEnabled(47, false);
    // undefine takes the option back to its fresh state, which includes enabling it again after
    // setEnabled(47, false). The string list keeps one entry although getString gives null.
    s->undefine(47);
    EXPECT_EQ(s->getNumber(47), OptionStore::NOT_SET);
    EXPECT_FALSE(s->getString(47));
    EXPECT_FALSE(s->isDefined(47));
    EXPECT_TRUE(s->isEnabled(47));
    EXPECT_EQ(s->getStringList(47).size(), 1u);
}

TEST(OptionStore, DescriptionsAndDump) {
    Ref<OptionStore> s = OptionStore::create(57);
    registerOptionNames(s);
    EXPECT_EQ(s->getDesc(0)->str(), "BriskCopy");
    EXPECT_EQ(s->getDesc(13)->str(), "SRC MULTISECTOR PRIO");
    EXPECT_EQ(s->getDesc(23)->str(), "DST MULTISECTOR PIO");
    EXPECT_EQ(s->getDesc(50)->str(), "Raw Image");
    for (u32 i : {29u, 31u, 32u, 51u, 52u, 53u, 54u, 55u, 56u}) EXPECT_FALSE(s->getDesc(i)) << i;
    s->setNumberList(40, {0, 2});
    s->setString(46, String::create("backup"));
    StdIOCapture cap;
    s->dump();
    std::string d = cap.text();
    EXPECT_EQ(d.rfind("Dump configuration:\n", 0), 0u);
    EXPECT_NE(d.find("option nr = 40\n-desc = Dst Duplora Drive Nr\n-defined = true\n-enabled = true\n"
                     "-valueNr   = 0\n-valueNr   = 2\n"),
              std::string::npos);
    EXPECT_NE(d.find("-valueStr  = backup\n"), std::string::npos);
    EXPECT_NE(d.find("option nr = 29\n-desc = \n-defined = false\n"), std::string::npos);
}

TEST(TranslationTable, SectionsByPositionWithEnglishFallback) {
    TempDir dir;
    std::string f = dir.file("t.ini");
    // The ids are positions, counted from 0: a is 0, b 1, c 2 and d 3, and the section names play
    // no part. Inserting a section in a translation file therefore shifts the id of each section
    // after it.
    ASSERT_TRUE(writeFile(f, "[a]\nen=\"zero\"\nde=\"null\"\n[b]\nen=\"one\"\n[c]\n[d]\nde=xnoquotex\n"));
    Ref<TextTable> de = IniTextTable::create(String::create(f), String::create("de"));
    EXPECT_EQ(de->get(0)->str(), "null");
    EXPECT_EQ(de->get(1)->str(), "one");      // English when the language has none
    EXPECT_EQ(de->get(2)->str(), "");         // neither: empty, not undefined
    EXPECT_EQ(de->get(3)->str(), "noquote");  // one character goes at each end, whatever it is
    EXPECT_EQ(de->get(4)->str(), "<undefined>");
    Ref<TextTable> none = IniTextTable::create(String::create(dir.file("missing.ini")), String::create("en"));
    EXPECT_EQ(none->get(0)->str(), "<undefined>");
}

TEST(TranslationTable, TheProgramsFileHasEveryTextInBothLanguages) {
    ASSERT_TRUE(loadResources());
    Ref<TextTable> en = IniTextTable::create(String::create("duplora.i18n.txt"), String::create("en"));
    Ref<TextTable> de = IniTextTable::create(String::create("duplora.i18n.txt"), String::create("de"));
    // Of the 51 ids from 597 to 647, 634 to 637, 640 and 643 are skipped, which leaves 45 that
    // must have a text in both languages.
    for (u32 id = 597; id <= 647; ++id) {
        if (id >= 634 && id <= 637) continue;
        if (id == 640 || id == 643) continue;
        EXPECT_FALSE(en->get(id)->isEmpty()) << id;
        EXPECT_FALSE(de->get(id)->isEmpty()) << id;
    }
    // The literal is split after \xDF because a hex escape takes all hex digits that follow, and
    // the e of "en" is one; joined, it would read \xDFe.
    EXPECT_EQ(de->get(591)->str(),
              "Abschlie\xDF"
              "en");  // Latin-1 in the file
    EXPECT_EQ(en->get(0)->str(), ",");
}

TEST(TranslationTable, IdTextsAndAMissingFile) {
    TempDir dir;
    std::string f = dir.file("t.ini");
    ASSERT_TRUE(writeFile(f, "[a]\nen=\"zero\"\n[b]\n[c]\nde=\"zwei\"\n"));
    // createIds takes the number of sections from the file but not their texts, so a section
    // counts even when it has no key at all.
    Ref<TextTable> ids = IniTextTable::createIds(String::create(f));
    EXPECT_EQ(ids->get(0)->str(), "#0");
    EXPECT_EQ(ids->get(1)->str(), "#1");  // an empty section still has its id
    EXPECT_EQ(ids->get(2)->str(), "#2");
    EXPECT_EQ(ids->get(3)->str(), "<undefined>");
    // Without the file every text is undefined, in either form, and the log says why.
    StdIOCapture cap;
    Ref<String> missing = String::create(dir.file("missing.ini"));
    EXPECT_EQ(IniTextTable::create(missing, String::create("de"))->get(0)->str(), "<undefined>");
    EXPECT_EQ(IniTextTable::createIds(missing)->get(0)->str(), "<undefined>");
    EXPECT_NE(cap.text().find("translation file not found: " + missing->str() + "\n"), std::string::npos) << cap.text();
}

TEST(TranslationTable, TheIdLanguageIsChosenBySetting) {
    // The variable is read when loadResources loads the texts, so it has to be set first, and a
    // change takes effect with the next load.
    setenv("DUPLORA_LANGUAGE", "#id", 1);
    loadResources();
    EXPECT_EQ(uiText(641)->str(), "#641");
    EXPECT_EQ(uiText(0)->str(), "#0");
    EXPECT_EQ(uiText(100000)->str(), "<undefined>");
    setenv("DUPLORA_LANGUAGE", "en", 1);
    loadResources();
    EXPECT_EQ(uiText(641)->str(), "Error");
}

TEST(Resources, TextLinesOfAnEmbeddedFile) {
    // Both \r\n and \n end a line, an empty line is kept, and the last line counts without a line
    // end, hence four lines.
    EmbFile::add("lines.test.txt", "@title\r\nfirst line\n\nlast, without a line end");
    std::vector<Ref<String>> lines = readTextLines(String::create("lines.test.txt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]->str(), "@title");
    EXPECT_EQ(lines[1]->str(), "first line");
    EXPECT_EQ(lines[2]->str(), "");
    EXPECT_EQ(lines[3]->str(), "last, without a line end");
    StdIOCapture cap;
    EXPECT_TRUE(readTextLines(String::create("missing.test.txt")).empty());
    EXPECT_NE(cap.text().find("text file not found: missing.test.txt\n"), std::string::npos) << cap.text();
}

TEST(Language, KeyboardMapOfEachLanguage) {
    struct Case {
        const char* code;
        const char* map;
    } cases[] = {{"de", "/emb/de.klayout"}, {"en", "/emb/us.klayout"}, {"pl", "/emb/us.klayout"},
                 {"pt", "/emb/pt.klayout"}, {"it", "/emb/it.klayout"}, {"fr", "/emb/fr.klayout"}};
    for (const Case& c : cases) {
        Ref<String> map = keyboardMapFile(String::create(c.code));
        EXPECT_EQ(map->str(), c.map);
        EXPECT_TRUE(EmbFile::open(map)) << c.map;  // every map the program picks is embedded
    }
}

TEST(Language, EachLanguagesWordGivesItsCode) {
    for (const char* code : {"en", "de", "fr", "it", "pl", "pt"})
        EXPECT_EQ(languageCodeOf(String::create(languageWord(code)))->str(), code);
    EXPECT_EQ(languageCodeOf(String::create(languageWord("xx")))->str(), "en");
}

// A line holding two words gives one code: the French word followed by ENGLISH gives en. Letter
// case does not matter, as polish and ITALIAN show, and an empty line gives de.
TEST(Language, FirstMatchingWordWins) {
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {{"ENGLISH", "en"},
                 {"Fran\xE7"
                  "ais ENGLISH",
                  "en"},
                 {"italiano ITALIAN", "it"},
                 {"PORTUGUES", "pt"},
                 {"polish", "pl"},
                 {"FRANCAIS", "fr"},
                 {"Deutsch", "de"},
                 {"", "de"}};
    for (const Case& c : cases) EXPECT_EQ(languageCodeOf(String::create(c.line))->str(), c.code) << c.line;
    EXPECT_FALSE(settingsLine(12)->isEmpty());
}

TEST(SettingsLines, TheBuildLineTellsTheRunsSetting) {
    unsetenv("VELNAR_MACHINE");
    EXPECT_EQ(settingsLine(11)->str(), "Linux hosted build");
    // The line is worked out at each call from whether the variable is set; the test creates no
    // file of that name, and the text does not need one.
    setenv("VELNAR_MACHINE", "machine.ini", 1);
    EXPECT_EQ(settingsLine(11)->str(), "Linux booted build");
    unsetenv("VELNAR_MACHINE");
}

TEST(Formatters, NumbersTimesSizesAndRates) {
    // The results in the table are computed when it is initialised, so the texts with the
    // separators have to be loaded before it.
    loadResources();  // English: "," groups thousands, "." separates decimals
    // A MB is 2048 blocks of 512 bytes. One block rounds up to 1 MB, 9999 MB is where formatSize
    // changes to GB, and 4096 KB/s is where formatRate changes to MB/s, 5120 / 1024 giving 5.0.
    // formatMinutes rounds 61 seconds up to 2 min, and formatClock adds hours to 3661 s but leaves
    // them off 59 s. Drive indexes count from 0 and print sorted and one higher, so {2, 0} becomes
    // "#1, #3". A name that is nothing but the extension stays whole, since stripping would leave
    // it empty.
    struct Case {
        Ref<String> got;
        const char* want;
    } cases[] = {
        {formatGrouped(999), "999"},
        {formatGrouped(1000), "1,000"},
        {formatGrouped(0), "0"},
        {formatGrouped(1234567), "1,234,567"},
        {formatSizeMB(1, 512), "1"},
        {formatSizeMB(0, 512), "0"},
        {formatSizeMBUnit(2097152, 512), "1,024 MB"},
        {formatSize(u64(5000) * 2048, 512), "5.000 MB"},
        {formatSize(u64(9998) * 2048, 512), "9.998 MB"},
        {formatSize(u64(9999) * 2048, 512), "10 GB"},
        {formatSize(u64(20000) * 2048, 512), "20 GB"},
        {formatRate(4095), "4,095 KB/s"},
        {formatRate(4096), "4.0 MB/s"},
        {formatRate(5120), "5.0 MB/s"},
        {formatRate(0), "0 KB/s"},
        {formatClock(0), "00:00"},
        {formatClock(59), "00:59"},
        {formatClock(3661), "01:01:01"},
        {formatClock(360000), "100:00:00"},
        {formatMinutes(0), "0 min"},
        {formatMinutes(61), "2 min"},
        {formatMinutes(3600), "1:00 h"},
        {driveNumberList({2, 0}), "#1, #3"},
        {partitionPairList({0, 1}, {0, 2}), "#1:1, #2:3"},
        {stripImageExtension(String::create("backup.IMG")), "backup"},
        {stripImageExtension(String::create(".img")), ".img"},
        {trimString(String::create(" \t a b \r\n\f")), "a b"},
        {trimLeading(String::create("  x ")), "x "},
        {trimTrailing(String::create("  x ")), "  x"},
        {trimString(String::create(" \t ")), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got->str(), c.want);
    EXPECT_FALSE(trimString(nullptr));
    EXPECT_EQ(countDistinct({4, 4, 7}), 2u);
    EXPECT_EQ(countDistinct({}), 1u);
    EXPECT_EQ(sortUnsigned({3, 1, 2}), (std::vector<u32>{1, 2, 3}));
    // 2^63 times 4 is 2^65, whose low 64 bits are 0, and 0 / 2 is 0; callers must keep the product
    // within 64 bits.
    EXPECT_EQ(mulDiv64(u64(1) << 63, 4, 2), 0u);  // the product wraps
    Ref<Medium> m = wholeDeviceMedium(nullptr);
    EXPECT_EQ(m->offset, ALL_ONES64);
    EXPECT_FALSE(m->name);
}

namespace {
// A one-line font: 'a' three pixels wide, 0x80 one, everything else nothing.
Ref<WinFont> tinyFont() {
    std::string f = "DPLFNT";
    f += char(1);
    f += char(1);
    f += char(1);
    f += char(0);
    // The table has one width for each of the 256 character codes and starts at zero, so a text in
    // this font measures just its a and 0x80 characters.
    std::string widths(256, '\0');
    widths['a'] = 3;
    widths[0x80] = 1;
    f += widths;
    f += std::string(4, '\xff');  // the glyphs of 'a' and 0x80
    // The size is passed because the data holds zero bytes, the first of them in the header, where
    // a C string would end.
    return WinFont::parse(f.data(), f.size());
}
}

TEST(Formatters, DriveAndPartitionRowsLineUp) {
    loadResources();
    Ref<MemBlockDev> dev = MemBlockDev::create(4096);  // 2 MiB as the lists count it
    dev->setName(String::create("STICK"));
    Ref<Disk> drive = Disk::create(dev, String::create("STICK"));
    ASSERT_TRUE(drive);
    drive->setBusType(Disk::BUS_USB);
    // Entry 3 of 12, the largest drive 1,000 MiB: one digit pad in the number,
    // three digit pads and one separator pad in the size.
    EXPECT_EQ(describeDrive(drive, 2, 12, 0, 1000)->str(),
              "# \xA0"
              "3:   USB     \xA0 \xA0 \xA0\xA0"
              "2 MB  -  STICK");
    EXPECT_EQ(describeDrive(drive, 11, 12, 0, 2)->str(), "#12:   USB    2 MB  -  STICK");
    drive->setBusType(Disk::BUS_FIREWIRE);
    // FW is narrower than USB, so more spaces and a 0x80 character follow it to bring the size to
    // the same column.
    EXPECT_EQ(describeDrive(drive, 0, 1, 0, 2)->str(),
              "#1:   FW      \x80"
              "2 MB  -  STICK");
    EXPECT_EQ(describeDriveCaption(drive, 0)->str(), "#1 STICK (2 MB)");
    EXPECT_EQ(describeDriveShort(drive, 1)->str(), "#2 STICK ");
    EXPECT_EQ(describeNameSize(dev)->str(), "STICK (2 MB)");
    EXPECT_EQ(describeName(dev)->str(), "STICK ");
    dev->setName(nullptr);
    EXPECT_EQ(describeNameSize(dev)->str(), " (2 MB)");  // a device without a name leaves it out

    // A partition of 1 MiB: number, the caller's column, size, then its name
    // (it has no volume label).
    Ref<MemBlockDev> table = MemBlockDev::create(8192);
    u8* mbr = table->data();
    // Fields of a partition entry are little-endian, so 0x08 in the second byte means 0x0800 =
    // 2048; 2048 blocks of 512 bytes are the 1 MiB. The entry and the 55 AA mark must be in place
    // before Disk::create reads them.
    mbr[0x1BE + 4] = 0x06;
    mbr[0x1BE + 8 + 1] = 0x08;   // start 2048
    mbr[0x1BE + 12 + 1] = 0x08;  // 2048 blocks
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    Ref<Disk> parted = Disk::create(table, String::create("DISK"));
    ASSERT_TRUE(parted && parted->partitionCount() >= 1);
    Ref<Partition> p = parted->getPartition(0);
    std::string name = p->name() ? p->name()->str() : "";
    EXPECT_EQ(describePartition(p, 0, 3, 0, 20, String::create("FAT16"))->str(),
              "#1:   - FAT16 -  \xA0"
              "1 MB  -  " +
                  name);
    EXPECT_EQ(describePartitionShort(p, 0)->str(), "#1 " + name);
    EXPECT_EQ(describePartitionCaption(p, 1)->str(), "#2 " + name + " (1 MB)");

    // One number and several use different texts, 62 and 63 for drives; {4, 1} is sorted before
    // printing. Comparing with uiText keeps the test independent of the wording.
    EXPECT_EQ(describeDriveNumbers({4})->str(), uiText(62)->str() + " #5");
    EXPECT_EQ(describeDriveNumbers({4, 1})->str(), uiText(63)->str() + " #2, #5");
    EXPECT_EQ(describePartitionNumbers({0})->str(), uiText(60)->str() + " #1");
    EXPECT_EQ(describePartitionPairs({0, 1}, {0, 2})->str(), uiText(61)->str() + " #1:1, #2:3");
}

TEST(Formatters, PaddingAndTokens) {
    Ref<WinFont> font = tinyFont();
    ASSERT_TRUE(font);
    // "aa" is 2 * 3 = 6 pixels, so 9 needs three one-pixel 0x80 characters, put in front for true;
    // width 8 with false puts two behind.
    EXPECT_EQ(padToWidth(String::create("aa"), font, 9, true)->str(),
              "\x80\x80\x80"
              "aa");
    EXPECT_EQ(padToWidth(String::create("aa"), font, 8, false)->str(), "aa\x80\x80");
    EXPECT_EQ(padToWidth(String::create("aaa"), font, 9, true)->str(), "aaa");
    EXPECT_EQ(padToWidth(String::create("aaaa"), font, 9, true)->str(), "aaaa");  // wider stays

    // The holder becomes null with the last piece, and the call after that ends the loop. An empty
    // piece is a Ref to an empty text and would not end it, as ",x" below shows.
    Ref<String> holder = String::create("a,b,c");
    std::vector<std::string> got;
    while (Ref<String> t = takeToken(&holder, ',')) got.push_back(t->str());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(holder);
    EXPECT_FALSE(takeToken(nullptr, ','));
    Ref<String> empty = String::create("");
    EXPECT_FALSE(takeToken(&empty, ','));
    Ref<String> lead = String::create(",x");
    EXPECT_EQ(takeToken(&lead, ',')->str(), "");
    EXPECT_EQ(lead->str(), "x");
}
