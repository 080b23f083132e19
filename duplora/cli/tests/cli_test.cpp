// The command line's options: every switch, every error text, the defaults,
// the checks, and the console's conversion.
#include <gtest/gtest.h>
#include "duplora/cli/CommandLineRunner.h"
#include "duplora/cli/Console.h"
#include "duplora/core/Resources.h"

namespace {
// What one run of parseOptions leaves behind; the options are looked up by number, as the store
// keeps them.
struct Parsed {
    u32 status;
    std::string console;
    Ref<OptionStore> options;
};

// Gives each case a fresh runner and output stream, so that options and text of an earlier case do
// not show up in it. The console state is shared by the whole process and replaced here, so two of
// these calls must not overlap.
Parsed parse(std::vector<std::string> args) {
    // Entry 0 is the program's name, so the cases list just what follows it.
    args.insert(args.begin(), "duplora-cl");
    Ref<MemOutStrm> out = MemOutStrm::create();
    // Latin-1 lets the bytes through unchanged, so the output compares directly with uiText and
    // helpText.
    setupConsoleForTest(out, ConsoleEncoding::Latin1, args);
    Ref<CommandLineRunner> r = CommandLineRunner::create();
    u32 status = r->parseOptions();
    // The text is read from the stream, so whatever the printer may still hold has to reach it
    // first.
    consolePrinter()->flush();
    return {status, out->text(), r->options()};
}

// The shape of an error line: text 641, a colon and a blank, then the detail. For "-mode:x2y" the
// detail is text 642.
std::string errorLine(const std::string& detail) { return uiText(641)->str() + ": " + detail + "\n"; }
std::string t(u32 id) { return uiText(id)->str(); }
}

// Repeated switches and bad values are expected to be reported even though those cases give no
// full selection, so these errors come before the checks of source and target. A second target
// gets text 639 when it is the same one, also as "E" and "e", and text 638 when it differs.
TEST(CommandLine, ErrorsPrintTheirTextAndTheHelpAndEndWithUsage) {
    loadResources();
    struct Case {
        std::vector<std::string> args;
        std::string detail;
    } cases[] = {
        {{}, t(620)},
        {{"verify:on"}, t(629) + "verify:on"},
        {{"-bogus:1"}, t(630) + " BOGUS"},
        {{"-verify:maybe"}, t(631) + "-verify:"},
        {{"-lean:x"}, t(631) + "-lean:"},
        {{"-freespace:"}, t(631) + "-freespace:"},
        {{"-swapfiles:1"}, t(631) + "-swapfiles:"},
        {{"-timestamp:y"}, t(631) + "-timestamp:"},
        {{"-compression:y"}, t(631) + "-Compression:"},
        {{"-raw:y"}, t(631) + "-RAW:"},
        {{"-defrag:y"}, t(631) + "-defrag:"},
        {{"-resizeinfo:y"}, t(631) + "-resizeinfo:"},
        {{"-verify:on", "-VERIFY:off"}, t(632) + " -VERIFY:"},
        {{"-mode:d2d", "-mode:p2p"}, t(632) + " -MODE:"},
        {{"-srcdrv:0", "-srcdrv:1"}, t(632) + " -SRCDRV:"},
        {{"-srcvol:C", "-srcvol:D"}, t(632) + " -SRCVOL:"},
        {{"-srcimg:a", "-srcimg:b"}, t(632) + " -SRCIMG:"},
        {{"-dstimg:a", "-dstimg:b"}, t(632) + " -DSTIMG:"},
        {{"-srcdrv:x"}, t(633) + "-SRCDRV:"},
        {{"-dstdrv:"}, t(633) + "-DSTDRV:"},
        {{"-dstdrv:1", "-dstdrv:1"}, t(639) + "-dstdrv:"},
        {{"-dstdrv:1", "-dstdrv:2"}, t(638)},
        {{"-dstvol:E", "-dstvol:e"}, t(639) + "-dstvol:"},
        {{"-dstvol:E", "-dstvol:F"}, t(638)},
        {{"-mode:x2y"}, t(642)},
        {{"-mode:d2d", "-dstdrv:1"}, t(622)},
        {{"-mode:p2p", "-dstvol:E"}, t(621)},
        {{"-mode:p2p", "-srcdrv:0", "-dstvol:E"}, t(623)},
        {{"-mode:i2d", "-dstdrv:1"}, t(624)},
        {{"-mode:d2d", "-srcdrv:0"}, t(626)},
        {{"-mode:p2p", "-srcvol:C"}, t(625)},
        {{"-mode:p2p", "-srcvol:C", "-dstdrv:1"}, t(627)},
        {{"-mode:d2i", "-srcdrv:0"}, t(628)},
        {{"-mode:d2i", "-srcdrv:0", "-dstvol:E"}, t(646)},
        {{"-mode:p2i", "-srcvol:C", "-dstvol:E", "-dstimg: "}, t(646)},
    };
    std::string help = helpText(languageCode());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, ExitStatus::USAGE);
        // The help is searched from this position on, so it has to follow the error line and not
        // precede it.
        size_t at = p.console.find(errorLine(c.detail));
        ASSERT_NE(at, std::string::npos) << p.console;
        EXPECT_NE(p.console.find(help, at), std::string::npos);
    }
}

TEST(CommandLine, EverySwitchSetsItsOptions) {
    // -lean and -resizeinfo each set two options, 30 and 31, and 55 and 56, hence their double
    // rows.
    struct Case {
        std::string arg;
        u32 option;
        u64 value;
    } cases[] = {
        {"-verify:ON", 2, 1},      {"-Verify:on", 2, 1},      {"-lean:off", 30, 0},       {"-lean:off", 31, 0},
        {"-freespace:on", 3, 1},   {"-swapfiles:on", 36, 1},  {"-timestamp:off", 54, 0},  {"-compression:on", 52, 1},
        {"-raw:on", 50, 1},        {"-defrag:on", 53, 1},     {"-resizeinfo:off", 55, 0}, {"-resizeinfo:off", 56, 0},
        {"-resizeinfo:on", 55, 1}, {"-resizeinfo:on", 56, 1}, {"-srcdrv: 7 ", 43, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Parsed p = parse({"-mode:d2d", "-srcdrv:0", "-dstdrv:1", c.arg});
        // The common arguments already hold -srcdrv:0, and a second -srcdrv: would end in the
        // error for a repeated switch, so this case takes its place.
        if (c.option == 43) p = parse({"-mode:d2d", c.arg, "-dstdrv:1"});
        ASSERT_EQ(p.status, ExitStatus::CONTINUE) << p.console;
        EXPECT_TRUE(p.options->isDefined(c.option));
        EXPECT_EQ(p.options->getNumber(c.option), c.value);
    }
    // Options 37 and 38 take 1 for a drive, 2 for a volume and 3 for an image: "d2i" gives 1 and
    // 3.
    struct ModeCase {
        const char* mode;
        u64 source, target;
    } modes[] = {{"-mode:d2d", 1, 1}, {"-Mode:D2P", 1, 2}, {"-MODE:p2d", 2, 1}, {"-mode:P2P", 2, 2},
                 {"-mode:d2i", 1, 3}, {"-mode:p2i", 2, 3}, {"-mode:i2d", 3, 1}, {"-mode:i2p", 3, 2}};
    for (const ModeCase& m : modes) {
        // One argument list serves the eight modes, which also shows that names a mode does not
        // need are accepted.
        Parsed p = parse({m.mode, "-srcdrv:0", "-srcvol:C", "-dstdrv:1", "-dstvol:E", "-dstimg:x"});
        ASSERT_EQ(p.status, ExitStatus::CONTINUE) << m.mode << p.console;
        EXPECT_EQ(p.options->getNumber(37), m.source) << m.mode;
        EXPECT_EQ(p.options->getNumber(38), m.target) << m.mode;
    }
    // Values keep their case and blanks inside; names are trimmed.
    Parsed p = parse({"-mode:p2i", "-srcvol:c", "- dstvol :E", "-dstimg: My Backup.img "});
    ASSERT_EQ(p.status, ExitStatus::CONTINUE) << p.console;
    EXPECT_EQ(p.options->getString(47)->str(), "c");
    // The name was given as "- dstvol ", so an entry in the list proves that the blanks around it
    // were dropped.
    EXPECT_EQ(p.options->getStringList(48).size(), 1u);
    EXPECT_EQ(p.options->getString(46)->str(), "My Backup.img");
    // No -dstdrv: was given, so the list of target drives has to be empty.
    EXPECT_EQ(p.options->getNumberList(44).size(), 0u);
}

TEST(CommandLine, HelpEndsWithSuccess) {
    Parsed p = parse({"-help"});
    EXPECT_EQ(p.status, ExitStatus::OK);
    EXPECT_NE(p.console.find("duplora-cl [-parameter:option]"), std::string::npos);
    // Text 641 with its colon starts an error line, so its absence shows that the help came by
    // request and not after an error.
    EXPECT_EQ(p.console.find(uiText(641)->str() + ":"), std::string::npos);
}

// Each case names the options it cares about and leaves the others unchecked. The -raw:on case
// changes several defaults at once: 30 and 31 go to 0, while 3 and 36 go to 1.
TEST(CommandLine, DefaultsNeverOverwriteGivenOptions) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<u32, u64>> expect;
    } cases[] = {
        // Drive copy: LeanCopy on, Verify off, BriskCopy and GentleRead on, limit 4096 inactive, no gaps.
        {{"-mode:d2d", "-srcdrv:0", "-dstdrv:1"},
         {{30, 1}, {31, 1}, {2, 0}, {0, 1}, {1, 1}, {33, 0}, {34, 4096}, {3, 0}, {53, 0}, {51, 0}, {7, 1}, {8, 1}}},
        {{"-mode:d2d", "-srcdrv:0", "-dstdrv:1", "-verify:on", "-freespace:on"}, {{2, 1}, {3, 1}}},
        {{"-mode:p2i", "-srcvol:C", "-dstvol:E", "-dstimg:x", "-raw:on"},
         {{30, 0}, {31, 0}, {3, 1}, {36, 1}, {52, 0}, {55, 0}, {54, 1}}},
        {{"-mode:p2i", "-srcvol:C", "-dstvol:E", "-dstimg:x"},
         {{31, 1}, {50, 0}, {52, 0}, {36, 0}, {55, 1}, {56, 1}, {3, 0}}},
        {{"-mode:i2p", "-srcvol:C", "-dstvol:E"}, {{53, 0}}},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.status, ExitStatus::CONTINUE) << p.console;
        for (auto e : c.expect)
            EXPECT_EQ(p.options->getNumber(e.first), e.second) << c.args.back() << " option " << e.first;
    }
    Parsed restore = parse({"-mode:i2p", "-srcvol:C", "-dstvol:E"});
    // A restore leaves option 30 unset, which is asked of the store itself and not read from a
    // value.
    EXPECT_FALSE(restore.options->isDefined(30));
}

TEST(Console, ConvertsLatin1ForEachKindOfConsole) {
    struct Case {
        u8 in;
        ConsoleEncoding enc;
        std::string out;
    } cases[] = {
        {0xFC, ConsoleEncoding::CodePage850, "\x81"}, {0xDF, ConsoleEncoding::CodePage850, "\xE1"},
        {0xA7, ConsoleEncoding::CodePage850, "\x15"}, {0xA2, ConsoleEncoding::CodePage850, "\x9B"},
        {0xDE, ConsoleEncoding::CodePage850, "\xE7"}, {0xFE, ConsoleEncoding::CodePage850, "\xE8"},
        {'A', ConsoleEncoding::CodePage850, "A"},     {0xFC, ConsoleEncoding::Utf8, "\xC3\xBC"},
        {0xA0, ConsoleEncoding::Utf8, "\xC2\xA0"},    {0xFC, ConsoleEncoding::Latin1, "\xFC"},
    };
    for (const Case& c : cases) EXPECT_EQ(convertForConsole(&c.in, 1, c.enc), c.out) << int(c.in);
    // The 32 control codes 0x80 to 0x9F have 0 in the table.
    for (u32 b = 0x80; b < 0xA0; ++b) {
        u8 byte = u8(b);
        // Built with a count, because a string made from the literal "\0" would be empty.
        EXPECT_EQ(convertForConsole(&byte, 1, ConsoleEncoding::CodePage850), std::string(1, '\0')) << b;
    }
    EXPECT_EQ(consoleEncodingFor("UTF-8"), ConsoleEncoding::Utf8);
    EXPECT_EQ(consoleEncodingFor("IBM850"), ConsoleEncoding::CodePage850);
    EXPECT_EQ(consoleEncodingFor("ISO-8859-1"), ConsoleEncoding::Latin1);
    EXPECT_EQ(consoleEncodingFor("ANSI_X3.4-1968"), ConsoleEncoding::Utf8);
}

TEST(Console, GermanHelpReachesAUtf8ConsoleIntact) {
    std::string help = helpText(String::create("de"));
    std::string shown = convertForConsole(help.data(), u32(help.size()), ConsoleEncoding::Utf8);
    // The literal is split because a hex escape takes in every hex digit that follows: "\xBC" and
    // "ck" written together would read the c as part of the number. The e after "\x9F" below is
    // the same case.
    EXPECT_NE(shown.find("spielt Image auf ganzes Laufwerk zur\xC3\xBC"
                         "ck"),
              std::string::npos);
    EXPECT_NE(shown.find("Gr\xC3\xB6\xC3\x9F"
                         "en\xC3\xA4"
                         "nderung"),
              std::string::npos);
    // Checks the blank before the line end, which is easily lost in editing.
    EXPECT_NE(helpText(String::create("en")).find("Optional parameters (capitals indicate default value): \n"),
              std::string::npos);
}

// Builds the nine pairs of d, p and i and compares what the parser takes with the English help, so
// that a mode added to or dropped from one alone fails here. The pair "i2i" is in neither.
TEST(CommandLine, TheHelpListsEveryModeTheParserTakesAndNoOther) {
    loadResources();
    const std::string help = helpText(String::create("en"));
    const std::string unknown = errorLine(t(642));
    for (const char* from : {"d", "p", "i"})
        for (const char* to : {"d", "p", "i"}) {
            std::string mode = std::string(from) + "2" + to;
            SCOPED_TRACE(mode);
            // A mode without source and target still ends in an error, so the status says nothing
            // here; the mode counts as accepted when the text for an unknown mode is missing.
            bool accepted = parse({"-mode:" + mode}).console.find(unknown) == std::string::npos;
            // The three searches cover the first, a middle and the last place in the list, as in
            // "[d2d|", "|d2i|" and "|p2p]".
            bool inList = help.find("[" + mode + "|") != std::string::npos ||
                          help.find("|" + mode + "|") != std::string::npos ||
                          help.find("|" + mode + "]") != std::string::npos;
            bool described = help.find("   mode:" + mode + " ") != std::string::npos;
            EXPECT_EQ(accepted, inList);
            EXPECT_EQ(accepted, described);
        }
    // The drives are those of DUPLORA_DRIVES, not a Windows numbering.
    EXPECT_EQ(help.find("Windows physical drive"), std::string::npos);
    EXPECT_NE(help.find("drive <number> of DUPLORA_DRIVES"), std::string::npos);
}
