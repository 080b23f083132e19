/*
 * Checks the help topics as the program carries them in its embedded files, with the source folder
 * serving only as the list of names to expect. The first test parses each topic and checks its
 * references against a catalog of embedded topics and pictures. The second follows the links
 * between the contents and the page topics in each language, and the third looks for Latin-1
 * letters in three sample topics.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include "duplora/help/HelpTopic.h"
#include "platform/system/EmbFile.h"

namespace {

const char* const LANGUAGES[] = {"en", "de", "fr", "it", "pl", "pt"};

// The topics the wizard opens: the contents and one per page and copy type.
const char* const PAGE_TOPICS[] = {
    "duplora.copytype.hlp", "duplora.srcdrv.hlp",  "duplora.srcpart.hlp",
    "duplora.srcimage.hlp", "duplora.dstdrv.hlp",  "duplora.dstpart.hlp",
    "duplora.dstimage.hlp", "duplora.options.hlp", "duplora.copyscreen.hlp",
};
// Named without a language, as are the page topics: links in a topic are compared with this form,
// while helpTopicFile gives the file name for one language.
const char* const CONTENTS = "duplora.topics.hlp";

bool embedded(const std::string& name, std::string* bytes = nullptr) {
    Ref<EmbFile> f = EmbFile::open(name.c_str());
    if (!f) return false;
    // Without a buffer only the presence of the file is tested; with one, a short read counts as
    // missing.
    if (bytes) {
        bytes->assign(size_t(f->size()), '\0');
        if (f->read(bytes->data(), u32(bytes->size())) != bytes->size()) return false;
    }
    return true;
}

std::vector<std::string> sourceTopics() {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which the minimum count in the first
    // test turns into a failure.
    if (DIR* d = opendir(HELP_SOURCE_DIR)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".hlp") == 0) names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

HelpCatalog embeddedCatalog() {
    HelpCatalog c;
    for (const std::string& n : sourceTopics())
        if (embedded(n)) c.topicFiles.insert(n);
    std::ifstream manifest(PICTURES_MANIFEST);
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream words(line);
        std::string name;
        // The first word of a manifest line is the picture's name; the rest is ignored, and a
        // blank line yields nothing.
        if (words >> name && embedded(name)) c.pictures.insert(name);
    }
    return c;
}

// A UTF-8 sequence left in a topic means it was not written in Latin-1.
bool looksLikeUtf8(const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        // Unsigned, because a plain char may be negative and would then never reach 0xC2.
        unsigned char a = s[i], b = s[i + 1];
        // A two-byte sequence is a lead byte C2 to DF followed by 80 to BF. An e acute in UTF-8 is
        // C3 A9 and matches; its Latin-1 byte E9 is no such lead byte.
        if (a >= 0xC2 && a <= 0xDF && (b & 0xC0) == 0x80) return true;
    }
    return false;
}

TEST(HelpFiles, EveryEmbeddedTopicPassesTheChecker) {
    std::vector<std::string> names = sourceTopics();
    // Nine page topics and the contents in six languages make 60.
    ASSERT_GE(names.size(), 60u);
    HelpCatalog catalog = embeddedCatalog();
    ASSERT_FALSE(catalog.pictures.empty());
    for (const std::string& name : names) {
        std::string bytes;
        ASSERT_TRUE(embedded(name, &bytes)) << name << " is not in the embedded files";
        EXPECT_FALSE(looksLikeUtf8(bytes)) << name;
        HelpTopic topic = parseHelpTopic(splitHelpLines(bytes));
        // The two letters before ".hlp" are the language: "duplora.topics.de.hlp" gives "de".
        std::string language = name.substr(name.size() - 6, 2);
        checkHelpReferences(topic, language, catalog);
        // Reported after the reference check, and without stopping, so one run lists the problems
        // of the parser and the checker together.
        for (const HelpProblem& p : topic.problems) ADD_FAILURE() << name << ":" << p.line << ": " << p.message;
        ASSERT_FALSE(topic.blocks.empty()) << name;
        EXPECT_EQ(topic.blocks[0].kind, HelpBlockKind::Title) << name;
    }
}

// Every page's topic exists in every language, links back to the contents,
// and the contents link to every page's topic.
TEST(HelpFiles, EveryPageHasItsTopicInEveryLanguage) {
    for (const char* lang : LANGUAGES) {
        std::string bytes;
        ASSERT_TRUE(embedded(helpTopicFile(CONTENTS, lang), &bytes)) << lang;
        std::set<std::string> fromContents;
        // The targets are collected before the buffer is reused for the page topics below.
        for (const HelpBlock& b : parseHelpTopic(splitHelpLines(bytes)).blocks)
            if (b.kind == HelpBlockKind::Lnk) fromContents.insert(b.file);
        for (const char* page : PAGE_TOPICS) {
            std::string file = helpTopicFile(page, lang);
            ASSERT_TRUE(embedded(file, &bytes)) << file;
            bool back = false;
            for (const HelpBlock& b : parseHelpTopic(splitHelpLines(bytes)).blocks)
                back |= b.kind == HelpBlockKind::Lnk && b.file == CONTENTS;
            EXPECT_TRUE(back) << file << " has no link to the contents";
            EXPECT_TRUE(fromContents.count(page)) << "the contents in " << lang << " do not link to " << page;
        }
    }
}

// The Polish topics keep no letter that Latin-1 lacks; the others keep
// their accented letters.
TEST(HelpFiles, LettersOfEachLanguage) {
    std::string pl, de, fr;
    ASSERT_TRUE(embedded("duplora.topics.pl.hlp", &pl));
    ASSERT_TRUE(embedded("duplora.topics.de.hlp", &de));
    ASSERT_TRUE(embedded("duplora.dstdrv.fr.hlp", &fr));
    // The escapes are Latin-1 bytes: F3 is an o acute, which Latin-1 has, while the letters it
    // lacks appear unaccented, as in "Piec".
    EXPECT_NE(pl.find("Piec krok\xF3w"), std::string::npos);
    EXPECT_NE(de.find("f\xFCnf"), std::string::npos);
    EXPECT_NE(fr.find("\xE9"), std::string::npos);
}

}  // namespace
