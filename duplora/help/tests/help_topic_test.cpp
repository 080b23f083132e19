/*
 * Checks how help topic markup becomes blocks and problems, first in memory and then through the
 * build-time tool. The in-memory tests pass one string through line splitting and parsing, and
 * only those about links, pictures and text files go on to the reference check, which adds its
 * findings to the same problem list. The last test runs the tool as a separate process on real
 * files in a temporary directory and judges it by exit status, output text and the file it writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "duplora/help/HelpTopic.h"
#include "tests/support/TestSupport.h"

namespace {

HelpTopic parse(const std::string& text) { return parseHelpTopic(splitHelpLines(text)); }

// Gives one "line: message" row per problem, so a failed assertion shows what the parser
// complained about.
std::string problems(const HelpTopic& t) {
    std::string all;
    for (const HelpProblem& p : t.problems) all += std::to_string(p.line) + ": " + p.message + "\n";
    return all;
}

// The options topic exists in English and German, the topics page in English only, so whether a
// link resolves depends on the language passed to the reference check.
HelpCatalog catalog() {
    HelpCatalog c;
    c.topicFiles = {"duplora.topics.en.hlp", "duplora.options.en.hlp", "duplora.options.de.hlp"};
    c.pictures = {"harddisk32.gif"};
    c.textFiles = {"notes.txt"};
    return c;
}

TEST(HelpTopic, BlocksAsTheHelpWindowReadsThem) {
    HelpTopic t = parse(
        "@title\ngrouped\nOptions\n"
        "@str\ncenter\nbold\none\ntwo\nthree\n"
        "@img\nright\nharddisk32.gif\n"
        "@txt\ngrouped\nnormal\nnotes.txt\n"
        "@lnk\nMore\nduplora.topics.hlp\n");
    // An ASSERT, because the lines below index the blocks and must not run when some are absent.
    ASSERT_EQ(t.blocks.size(), 5u);
    EXPECT_EQ(t.blocks[0].kind, HelpBlockKind::Title);
    EXPECT_EQ(t.blocks[0].alignment, unsigned(HELP_ALIGN_LEFT));  // grouped aligns no title
    EXPECT_EQ(t.blocks[0].text, std::vector<std::string>{"Options"});
    EXPECT_EQ(t.blocks[1].kind, HelpBlockKind::Str);
    EXPECT_EQ(t.blocks[1].alignment, unsigned(HELP_ALIGN_CENTER));
    EXPECT_TRUE(t.blocks[1].bold);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(t.blocks[1].text, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(t.blocks[2].kind, HelpBlockKind::Img);
    EXPECT_EQ(t.blocks[2].alignment, unsigned(HELP_ALIGN_RIGHT));
    EXPECT_EQ(t.blocks[2].file, "harddisk32.gif");
    EXPECT_EQ(t.blocks[3].alignment, unsigned(HELP_ALIGN_GROUPED));
    EXPECT_FALSE(t.blocks[3].bold);
    EXPECT_EQ(t.blocks[3].file, "notes.txt");
    EXPECT_EQ(t.blocks[4].text, std::vector<std::string>{"More"});
    EXPECT_EQ(t.blocks[4].file, "duplora.topics.hlp");
    // the only complaint: "grouped" in the title
    ASSERT_EQ(t.problems.size(), 1u) << problems(t);
    EXPECT_EQ(t.problems[0].line, 2u);
}

TEST(HelpTopic, ParagraphRunsToTheNextBlockAndCarriageReturnsGo) {
    HelpTopic t =
        parse("@title\r\nleft\r\nA\r\n@str\r\nleft\r\nnormal\r\nx\r\n\r\ny\r\n@lnk\r\nB\r\nduplora.topics.hlp");
    ASSERT_EQ(t.blocks.size(), 3u) << problems(t);
    // A blank line between two text lines belongs to the paragraph and is kept as an empty string;
    // only a blank line that closes a paragraph is a problem.
    EXPECT_EQ(t.blocks[1].text, (std::vector<std::string>{"x", "", "y"}));
    EXPECT_EQ(t.blocks[2].file, "duplora.topics.hlp");  // a last line without a line feed counts
    EXPECT_TRUE(t.problems.empty()) << problems(t);
}

TEST(HelpTopic, BlocksCutShortAddNothing) {
    // The link has its text but no topic line, so only the title block before it remains.
    HelpTopic link = parse("@title\nleft\nA\n@lnk\nonly the text\n");
    EXPECT_EQ(link.blocks.size(), 1u);
    HelpTopic title = parse("@title\nleft\n");
    EXPECT_TRUE(title.blocks.empty());
    EXPECT_FALSE(title.problems.empty());
}

TEST(HelpTopic, TopicFileCarriesTheLanguage) {
    EXPECT_EQ(helpTopicFile("duplora.options.hlp", "de"), "duplora.options.de.hlp");
    EXPECT_EQ(helpTopicFile("duplora.topics.hlp", "en"), "duplora.topics.en.hlp");
    // Only the last four characters are replaced, so a name that is nothing but the ending still
    // gets its language code.
    EXPECT_EQ(helpTopicFile(".hlp", "pl"), ".pl.hlp");
}

// Each case is a topic with one fault and the line the checker must name.
struct BadCase {
    const char* what;
    const char* text;
    // Counted from 1 in the whole topic, with the lines of HEAD included.
    unsigned line;
};

const char* const HEAD = "@title\nleft\nA\n";

TEST(HelpTopic, CheckerRefusesBadMarkup) {
    // A fault in one line is expected at that line, while an empty or cut-short block and a bad
    // reference are expected at the "@" line. The two width cases are one character over their
    // limits: 61 against HELP_MAX_LINE of 60, and 37 against HELP_MAX_TITLE of 36.
    const BadCase cases[] = {
        {"unknown block", "@para\nleft\nx\n", 4},
        {"keyword with a trailing blank", "@str \nleft\nnormal\nx\n", 4},
        {"stray line outside a block", "some words\n", 4},
        {"unknown alignment word", "@str\nmiddle\nnormal\nx\n", 5},
        {"unknown font word", "@str\nleft\nitalic\nx\n", 6},
        {"grouped picture", "@img\ngrouped\nharddisk32.gif\n", 5},
        {"empty paragraph", "@str\nleft\nnormal\n\n@lnk\nB\nduplora.topics.hlp\n", 4},
        {"blank line closing a paragraph", "@str\nleft\nnormal\nx\n\n@lnk\nB\nduplora.topics.hlp\n", 8},
        {"block swallows the next block", "@img\n@lnk\nB\nduplora.topics.hlp\n", 5},
        {"file ends inside a block", "@txt\nleft\nnormal\n", 4},
        {"link without its topic", "@lnk\nB\n", 4},
        {"link to a topic that does not exist", "@lnk\nB\nduplora.missing.hlp\n", 4},
        {"link to a topic missing in this language", "@lnk\nB\nduplora.options.hlp\n", 4},
        {"link that names no topic file", "@lnk\nB\nduplora.options\n", 4},
        {"picture that does not exist", "@img\nleft\nharddisk33.gif\n", 4},
        {"text file that does not exist", "@txt\nleft\nnormal\nmissing.txt\n", 4},
        {"control character", "@str\nleft\nnormal\nbell\a\n", 7},
        {"C1 control byte", "@str\nleft\nnormal\n\x85 text\n", 7},
        {"line too wide",
         "@str\nleft\nnormal\n"
         "0123456789012345678901234567890123456789012345678901234567890\n",
         7},
        {"title too wide", "@title\nleft\n0123456789012345678901234567890123456\n", 6},
    };
    HelpCatalog cat = catalog();
    // With the English file gone and the German one still listed, the link to the options topic
    // must fail for "en" although the topic exists in another language.
    cat.topicFiles.erase("duplora.options.en.hlp");
    for (const BadCase& c : cases) {
        HelpTopic t = parse(std::string(HEAD) + c.text);
        checkHelpReferences(t, "en", cat);
        ASSERT_FALSE(t.problems.empty()) << c.what;
        // Only the first problem is compared, so a case may raise further ones after it. Parser
        // problems come before those of the reference check, which runs second.
        EXPECT_EQ(t.problems[0].line, c.line) << c.what << "\n" << problems(t);
    }
}

TEST(HelpTopic, CleanTopicPassesTheChecker) {
    HelpTopic t = parse(std::string(HEAD) +
                        "@str\nleft\nnormal\nLatin-1 letters \xE4\xF6\xFC \xE9\xE8 \xE7\xE3 \xF3 pass.\n"
                        "@img\ncenter\nharddisk32.gif\n@txt\nleft\nbold\nnotes.txt\n"
                        "@lnk\nOptions\nduplora.options.hlp\n");
    // Checked in German because the link then resolves to duplora.options.de.hlp, which the
    // catalog holds.
    checkHelpReferences(t, "de", catalog());
    EXPECT_TRUE(t.problems.empty()) << problems(t);
}

// The build-time tool: a bad topic or a missing language fails it, a good
// set of topics comes out in Latin-1 with the Polish letters folded.
TEST(HelpTopic, CheckerToolFailsTheBuildOnBadTopics) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("pictures.txt"), "harddisk32.gif 32 32 1\n"));
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
    std::vector<std::string> all;
    for (const char* lang : {"en", "de", "fr", "it", "pl", "pt"}) {
        std::string name = dir.file(std::string("duplora.topics.") + lang + ".hlp");
        // The title is UTF-8 with Polish letters, and every language gets the same bytes.
        ASSERT_TRUE(testsupport::writeFile(
            name,
            "@title\nleft\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84\n"
            "@img\ncenter\nharddisk32.gif\n"));
        // The order matters below: all[1] is the German file and the last entry the Portuguese
        // one.
        all.push_back(name);
    }
    auto run = [&](const std::vector<std::string>& files, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {HELPCHECK_TOOL, "--pictures", dir.file("pictures.txt"), "--out",
                                         dir.file("out")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), files.begin(), files.end());
        return testsupport::runTool(argv);
    };
    testsupport::ToolResult good = run(all, {"--require", "duplora.topics.hlp"});
    ASSERT_EQ(good.status, 0) << good.output;
    // The letter that Latin-1 has stays as the byte F3; the others become their base letters.
    EXPECT_EQ(testsupport::readFile(dir.file("out/duplora.topics.pl.hlp")),
              "@title\nleft\nZaz\xF3lc gesla jazn\n@img\ncenter\nharddisk32.gif\n");

    // The topic files are still good here, so the status of 1 comes from the required topic that
    // none of them supplies.
    testsupport::ToolResult missingRequired = run(all, {"--require", "duplora.options.hlp"});
    EXPECT_EQ(missingRequired.status, 1);
    EXPECT_NE(missingRequired.output.find("duplora.options.hlp"), std::string::npos) << missingRequired.output;

    // Drops the Portuguese file. No topic is required in this run, so the tool must notice the gap
    // from the other five languages.
    std::vector<std::string> fewer(all.begin(), all.end() - 1);
    testsupport::ToolResult missingLanguage = run(fewer);
    EXPECT_EQ(missingLanguage.status, 1);
    EXPECT_NE(missingLanguage.output.find("duplora.topics.pt.hlp"), std::string::npos) << missingLanguage.output;

    ASSERT_TRUE(testsupport::writeFile(all[1], "@title\nleft\nA\n@lnk\nB\nduplora.nothing.hlp\n"));
    testsupport::ToolResult badLink = run(all);
    EXPECT_EQ(badLink.status, 1);
    EXPECT_NE(badLink.output.find("duplora.topics.de.hlp:4"), std::string::npos) << badLink.output;

    // Replaces the bad link too, so the euro sign is the only fault left. The blank before the 5
    // ends the hex escape, which would otherwise take the digit in.
    ASSERT_TRUE(testsupport::writeFile(all[1], "@title\nleft\n\xE2\x82\xAC 5\n"));  // the euro sign: no Latin-1
    testsupport::ToolResult notLatin1 = run(all);
    EXPECT_EQ(notLatin1.status, 1);
    EXPECT_NE(notLatin1.output.find("Latin-1"), std::string::npos) << notLatin1.output;
}

}  // namespace
