#pragma once
#include <set>
#include <string>
#include <vector>

// The markup of a help topic file, read the way the help window reads it,
// and the problems an author would want to hear about. It knows no window:
// the help viewer turns the blocks into widgets, the build-time checker
// turns the problems into errors.

enum class HelpBlockKind { Title, Txt, Str, Img, Lnk };

// Alignment values of the widgets: left, right, centre, grouped.
enum HelpAlign : unsigned { HELP_ALIGN_LEFT = 1, HELP_ALIGN_RIGHT = 2, HELP_ALIGN_CENTER = 3, HELP_ALIGN_GROUPED = 7 };

struct HelpBlock {
    HelpBlockKind kind = HelpBlockKind::Str;
    unsigned line = 0;  // 1-based line of its "@" line
    unsigned alignment = HELP_ALIGN_LEFT;
    bool bold = false;              // txt and str: "bold" chose the bold font
    std::vector<std::string> text;  // title: its text; str: the paragraph's lines; lnk: the link text
    std::string file;               // txt: the text file; img: the picture; lnk: the linked topic
};

struct HelpProblem {
    unsigned line = 0;
    std::string message;
};

struct HelpTopic {
    std::vector<HelpBlock> blocks;      // what the help window shows, in order
    std::vector<HelpProblem> problems;  // empty for a clean topic
};

// Longest lines the help window shows without cutting them off: text in the
// small font, titles in the large one.
constexpr size_t HELP_MAX_LINE = 60;
constexpr size_t HELP_MAX_TITLE = 36;

// Splits file bytes into lines: a line feed ends a line, a carriage return
// before it is dropped, and a last line without a line feed still counts.
std::vector<std::string> splitHelpLines(const std::string& bytes);

// Reads the blocks and notes every problem: unknown blocks, blocks whose
// lines run out or are taken from the next block, stray lines, unknown
// alignment and font words, empty paragraphs, control characters and lines
// too long for the window.
HelpTopic parseHelpTopic(const std::vector<std::string>& lines);

// The file of a topic in a language: "duplora.options.hlp" and "de" give
// "duplora.options.de.hlp" (the last four characters give way to the code).
std::string helpTopicFile(const std::string& topic, const std::string& languageCode);

// What a topic may refer to: the embedded file names of topics, pictures
// and text files.
struct HelpCatalog {
    std::set<std::string> topicFiles;
    std::set<std::string> pictures;
    std::set<std::string> textFiles;
};

// Adds a problem for every link to a topic that has no file in the
// language, every picture and every text file that the catalog lacks.
void checkHelpReferences(HelpTopic& topic, const std::string& languageCode, const HelpCatalog& catalog);
