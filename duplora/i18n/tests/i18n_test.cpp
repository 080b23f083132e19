// The text table: the generator's refusals, and the program's translation
// file in all six languages.
#include <gtest/gtest.h>
#include <fstream>
#include <set>
#include <sstream>
#include "duplora/core/TextTable.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// The codes follow the column order that row() writes. The translation test opens the file once
// per code.
const char* const LANGUAGES[] = {"en", "de", "fr", "it", "pl", "pt"};

// Builds one table line of an id and six tab-separated texts, of which only English and Polish can
// be replaced. The id is pasted in as it stands, so a tab inside it adds the optional name column:
// "5\tSame" gives id 5 with the name Same before its texts.
std::string row(const std::string& id, const std::string& en = "Text", const std::string& pl = "Tekst") {
    return id + "\t" + en + "\tText\tTexte\tTesto\t" + pl + "\tTexto\n";
}

// Holds the tool's exit status and output along with the content of out.txt. The refusal test
// takes an empty ini as proof that nothing was written.
struct Generated {
    ToolResult run;
    std::string ini;
};

// Runs the generator on a table (and optionally on one source file).
Generated generate(const TempDir& dir, const std::string& table, const std::string& source = "") {
    writeFile(dir.file("texts.tsv"), table);
    std::vector<std::string> args = {GEN_I18N_PATH, dir.file("texts.tsv"), dir.file("out.txt"), dir.file("out.cpp")};
    // Without a source the generator gets no directory argument, so the table is checked on its
    // own. With one, id 777 is planted under src/tests. No table here has that id, so a run with a
    // source can succeed only if the generator leaves the tests directory out.
    if (!source.empty()) {
        runTool({"mkdir", "-p", dir.file("src/tests")});
        writeFile(dir.file("src/code.cpp"), source);
        writeFile(dir.file("src/tests/code_test.cpp"), "uiText(777);");  // tests name ids the program need not have
        args.push_back(dir.file("src"));
    }
    Generated g{runTool(args), ""};
    // Read only after runTool has returned, because the generator itself creates the file.
    g.ini = readFile(dir.file("out.txt"));
    return g;
}

// The ids the text table lists, in the order of the table.
std::vector<u32> tableIds() {
    // A table that cannot be opened yields an empty list, which the size check in the calling test
    // turns into a failure.
    std::ifstream in(TEXT_TABLE_PATH);
    std::vector<u32> ids;
    std::string line;
    // Comment and blank lines are skipped, and the id is what stands before the first tab. A line
    // that does not begin with a number makes std::stoul throw, which fails the test.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') ids.push_back(u32(std::stoul(line.substr(0, line.find('\t')))));
    return ids;
}
}  // namespace

TEST(TextTableCheck, RefusesBadTables) {
    // Each case names the fault, gives the table and perhaps some source code, and quotes a
    // fragment of the expected message. In "equal separators", for instance, ids 0 and 574 differ
    // in five columns but both hold a dot in the third, so the complaint must name fr.
    struct Case {
        const char* what;
        std::string table;
        std::string source;
        const char* complaint;
    } cases[] = {
        {"a language missing", "5\tText\tText\tTexte\tTesto\tTekst\n", "", "need an id and 6 texts"},
        {"an empty text", "5\tText\tText\t\tTesto\tTekst\tTexto\n", "", "id 5 fr: no text"},
        {"outside Latin-1", row("5", "Price in \xE2\x82\xAC"), "", "id 5 en: character outside Latin-1"},
        {"a Polish letter outside the Polish column",
         row("5",
             "\xC5\x81\xC3\xB3"
             "dz"),
         "", "id 5 en: character outside Latin-1"},
        {"not UTF-8", row("5", "caf\xE9"), "", "id 5 en: not UTF-8"},
        {"a thousands separator of two characters", row("0", ".."), "", "id 0 en: must be one character"},
        {"a digit as decimal separator", row("574", "5"), "", "id 574 en: must be one character"},
        {"a disabled name without its marker", row("383", "no access"), "", "id 383 en: must begin with \"<\""},
        {"a pseudo type without brackets", row("90", "<free"), "", "id 90 en: must be written \"<...>\""},
        {"a label without its blank before the value", row("609", "Read errors:"), "",
         "id 609 en: must end with a blank"},
        {"a unit without its blank after the value", row("108", "MB"), "", "id 108 en: must begin with a blank"},
        {"a stray blank", row("5", "Text "), "", "id 5 en: blank at an end"},
        {"a noun with a colon of its own", row("61", "Partitions:"), "", "id 61 en: must not hold a colon"},
        {"equal separators", "0\t.\t.\t.\t.\t.\t.\n574\t,\t,\t.\t,\t,\t,\n", "",
         "ids 0 and 574 fr: the two separators must differ"},
        {"a button too wide", row("1", "Back to the previous page"), "", "id 1 en: a button caption longer than"},
        {"a line too long", row("5", std::string(81, 'x')), "", "id 5 en: longer than 80 characters"},
        {"a page title too long", row("6", std::string(41, 'x')), "", "id 6 en: a page title longer than 40"},
        {"a repeated id", row("5") + row("5"), "", "id 5 too large or repeated"},
        {"a bad id", row("5a"), "", "bad id \"5a\""},
        {"an id the code uses", row("5"), "void f() { show(uiText(6)); }", "id 6 is used by the code but has no texts"},
        {"an id by a condition", row("5"), "void f(bool b) { uiText(b ? 5 : 7); }", "id 7 is used by the code"},
        {"an id through a variable", row("5"), "Ref<String> g(u32 k) { u32 id; id = k ? 5 : 8; return text(id); }",
         "id 8 is used by the code"},
        {"the first argument of a joining call", row("5"), "void f() { join(9, \"x\"); }", "id 9 is used by the code"},
        {"a name in small letters", row("5\tnotAnOption"), "", "id 5: bad name \"notAnOption\""},
        {"an empty name", row("5\t"), "", "id 5: bad name \"\""},
        {"a repeated name", row("5\tSame") + row("6\tSame"), "", "id 6: name Same repeated"},
        {"a name the code uses", row("5\tKnown"), "void f() { uiText(Txt::Known); uiText(Txt::Unknown); }",
         "name Txt::Unknown is used by the code but no row has it"},
    };
    for (const Case& c : cases) {
        // A new directory per case, so that an out.txt left by one case cannot be read as the
        // result of the next.
        TempDir dir;
        Generated g = generate(dir, c.table, c.source);
        // EXPECT rather than ASSERT, so that one failing case does not hide the results of those
        // after it.
        EXPECT_NE(g.run.status, 0) << c.what;
        EXPECT_NE(g.run.output.find(c.complaint), std::string::npos) << c.what << ":\n" << g.run.output;
        EXPECT_NE(g.run.output.find("the text table is refused"), std::string::npos) << c.what;
        EXPECT_TRUE(g.ini.empty()) << c.what << ": a refused table writes no file";
    }
}

TEST(TextTableCheck, WritesDenseLatin1SectionsAndIgnoresCommentsAndStrings) {
    TempDir dir;
    // The rows come in the order 0, 3, 2 with id 1 left out, so the output shows both the sorting
    // and the filling of the gap.
    std::string table = "# a comment\n0\t.\t.\t.\t.\t.\t.\n" +
                        row("3",
                            "Gr\xC3\xBC\xC3\x9F"
                            "e",
                            "Wyb\xC3\xB3r \xC5\x82\xC4\x85k \xC5\xBB") +
                        row("2", "Two");
    // Ids named only in comments, strings and tests are not the code's.
    std::string source =
        "// uiText(40)\n/* uiText(41) */ auto s = \"uiText(42)\"; auto r = R\"x(uiText(43))x\";\n"
        "void f() { uiText(2); diskmodel::text(3); }\n";
    // The code proper uses ids 2 and 3, which the table has. Ids 40 to 43 are in no row, so
    // counting any of them as used would make this run fail.
    Generated g = generate(dir, table, source);
    ASSERT_EQ(g.run.status, 0) << g.run.output;
    // rfind with start 0 can match only at the very beginning, which makes this a test for a
    // prefix.
    EXPECT_EQ(g.ini.rfind("[0]\nen=\".\"\n", 0), 0u) << g.ini;
    EXPECT_NE(g.ini.find("[1]\n[2]\nen=\"Two\"\n"), std::string::npos) << g.ini;  // id 1 is an empty section
    // The literal is split after \xDF because a hex escape takes in all hex digits that follow,
    // and the "e" would become part of it. The two-byte \xC3\xBC of the table must come out as the
    // single byte \xFC.
    EXPECT_NE(g.ini.find("en=\"Gr\xFC\xDF"
                         "e\"\n"),
              std::string::npos);                                         // Latin-1 in the file
    // Only letters that Latin-1 lacks are folded. The o with acute accent stays as \xF3, while the
    // other three Polish letters become l, a and Z.
    EXPECT_NE(g.ini.find("pl=\"Wyb\xF3r lak Z\"\n"), std::string::npos);  // Polish folded to base letters
    // The sections end with the highest id, here 3.
    EXPECT_EQ(g.ini.find("[4]"), std::string::npos);
    EXPECT_NE(readFile(dir.file("out.cpp")).find("void addEmbeddedTexts()"), std::string::npos);
}

TEST(TextTableCheck, NamedRowsBecomeTheCodesTextIds) {
    TempDir dir;
    // The rows stand in the order 7, 5, 3, and 5 has no name. The header must list 3 before 7 and
    // give 5 no constant.
    writeFile(dir.file("texts.tsv"), row("7\tLater") + row("5") + row("3\tFirst"));
    // The option and its header path come before the usual arguments, so this test calls the tool
    // directly instead of through generate().
    ToolResult r = runTool({GEN_I18N_PATH, "--names", dir.file("TextIds.h"), dir.file("texts.tsv"), dir.file("out.txt"),
                            dir.file("out.cpp")});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string h = readFile(dir.file("TextIds.h"));
    EXPECT_NE(h.find("namespace Txt {\nenum Id : unsigned {\n    First = 3,\n    Later = 7,\n};"), std::string::npos)
        << h;
    // The name is no text: the section holds the six languages only.
    EXPECT_NE(readFile(dir.file("out.txt")).find("[7]\nen=\"Text\"\nde=\"Text\"\n"), std::string::npos);
}

TEST(TextTableCheck, TheProgramsTablePassesWithTheProgramsCode) {
    TempDir dir;
    ToolResult r = runTool({GEN_I18N_PATH, TEXT_TABLE_PATH, dir.file("out.txt"), dir.file("out.cpp"),
                            SOURCE_ROOT "/duplora", SOURCE_ROOT "/partition"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The fresh output must equal the existing translation file exactly, so a table changed
    // without regenerating that file fails here.
    EXPECT_EQ(readFile(dir.file("out.txt")), readFile(I18N_TXT_PATH));
}

TEST(TranslationFile, EveryIdOfTheTableInAllSixLanguages) {
    std::vector<u32> ids = tableIds();
    // ASSERT, because ids.back() below needs a list that is not empty.
    ASSERT_GT(ids.size(), 400u);
    Ref<String> file = String::create(I18N_TXT_PATH);
    Ref<TextTable> english = IniTextTable::create(file, String::create("en"));
    // Takes the last row's id as the highest, which holds only while the table is kept in
    // ascending order. An id past the end reads as "<undefined>", whereas one inside a gap reads
    // as an empty text.
    EXPECT_EQ(english->get(ids.back() + 1)->str(), "<undefined>");  // dense up to the highest id, no further
    EXPECT_EQ(english->get(25)->str(), "");                         // an id no part names: an empty section
    for (const char* lang : LANGUAGES) {
        Ref<TextTable> t = IniTextTable::create(file, String::create(lang));
        std::set<std::string> distinct;
        for (u32 id : ids) {
            Ref<String> text = t->get(id);
            EXPECT_FALSE(text->isEmpty()) << lang << " " << id;
            distinct.insert(text->str());
        }
        // Some texts may repeat within a language, but a column filled with one and the same text
        // would leave very few distinct ones.
        EXPECT_GT(distinct.size(), 300u) << lang;
    }
    // Each language has its own words, also where they are plainly alike.
    struct Case {
        // The expected texts are single Latin-1 bytes, as the file holds them. The Polish entry
        // for id 23 keeps \xF3 and has plain Z and l in place of the accented letters.
        const char* lang;
        u32 id;
        const char* text;
    } cases[] = {{"en", 2, "Next"},
                 {"de", 2, "Weiter"},
                 {"fr", 2, "Suivant"},
                 {"it", 2, "Avanti"},
                 {"pl", 2, "Dalej"},
                 {"pt", 2, "Seguinte"},
                 {"de", 591,
                  "Abschlie\xDF"
                  "en"},
                 {"pl", 23,
                  "Zr\xF3"
                  "dlo"},
                 {"fr", 615, "Passe de copie : INCOMPL\xC8TE"},
                 {"pt", 11, "C\xF3pia"},
                 {"en", 383, "<volume cannot be used>"}};
    for (const Case& c : cases)
        EXPECT_EQ(IniTextTable::create(file, String::create(c.lang))->get(c.id)->str(), c.text) << c.lang << c.id;
}
