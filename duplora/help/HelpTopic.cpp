/*
 * Turns the lines of a help topic into blocks and a list of problems, and checks the files those
 * blocks refer to. splitHelpLines() cuts raw bytes into lines, parseHelpTopic() walks them with
 * one position that only moves forward, and checkHelpReferences() afterwards adds the problems
 * that need a catalog of existing files. Faulty input is noted with its 1-based line number and
 * reading goes on, except that a block cut short by the end of the file is dropped and ends the
 * parse.
 */
#include "HelpTopic.h"

namespace {

struct BlockShape {
    const char* keyword;
    HelpBlockKind kind;
    unsigned fixedLines;  // lines a block takes before a str paragraph
};

// Each count must equal the number of take() calls block() makes for that kind, since take() reads
// lines[at] with no bounds check. For @txt the three are alignment, font and file name.
const BlockShape SHAPES[] = {
    {"title", HelpBlockKind::Title, 2}, {"txt", HelpBlockKind::Txt, 3}, {"str", HelpBlockKind::Str, 2},
    {"img", HelpBlockKind::Img, 2},     {"lnk", HelpBlockKind::Lnk, 2},
};

bool isBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

class Parser {
public:
    explicit Parser(const std::vector<std::string>& lines) : lines(lines) {}

    HelpTopic run() {
        while (at < lines.size()) {
            const std::string& line = lines[at];
            unsigned lineNr = unsigned(at + 1);
            // Moving on first lets block() start at the block's own first line. After an unknown
            // keyword, the lines up to the next @ line are reported one by one as outside a block,
            // blank ones excepted.
            ++at;
            if (line.empty() || line[0] != '@') {
                if (!isBlank(line)) problem(lineNr, "line outside a block is not shown: " + line);
                continue;
            }
            const BlockShape* shape = find(line.substr(1));
            if (!shape) {
                problem(lineNr, "unknown block " + line);
                continue;
            }
            block(*shape, lineNr);
        }
        return std::move(topic);
    }

private:
    const std::vector<std::string>& lines;
    size_t at = 0;
    HelpTopic topic;

    void problem(unsigned line, const std::string& message) { topic.problems.push_back({line, message}); }

    static const BlockShape* find(const std::string& keyword) {
        for (const BlockShape& s : SHAPES)
            if (keyword == s.keyword) return &s;
        return nullptr;
    }

    // One of the block's own lines; the viewer takes it whatever it holds.
    const std::string& take(const char* what) {
        const std::string& line = lines[at];
        if (!line.empty() && line[0] == '@')
            problem(unsigned(at + 1), std::string("the block takes this line as its ") + what + ": " + line);
        checkCharacters(line, unsigned(at + 1));
        ++at;
        return line;
    }

    void checkCharacters(const std::string& line, unsigned lineNr) {
        // The type is unsigned because a plain char may be signed, and bytes from 0x80 up would
        // then compare as less than 0x20. A tab is reported too, while a byte such as 0xE9 passes.
        for (unsigned char c : line) {
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                problem(lineNr, "control character in the text");
                return;
            }
        }
    }

    void checkWidth(const std::string& line, unsigned lineNr, size_t most = HELP_MAX_LINE) {
        if (line.size() > most) problem(lineNr, "line longer than " + std::to_string(most) + " characters");
    }

    unsigned alignment(const std::string& word, bool groupedAllowed, unsigned lineNr) {
        if (word == "right") return HELP_ALIGN_RIGHT;
        if (word == "center") return HELP_ALIGN_CENTER;
        if (word == "grouped") {
            if (groupedAllowed) return HELP_ALIGN_GROUPED;
            problem(lineNr, "\"grouped\" aligns nothing here; it counts as left");
            return HELP_ALIGN_LEFT;
        }
        if (word != "left") problem(lineNr, "unknown alignment word: " + word);
        return HELP_ALIGN_LEFT;
    }

    bool bold(const std::string& word, unsigned lineNr) {
        if (word == "bold") return true;
        if (word != "normal") problem(lineNr, "unknown font word: " + word);
        return false;
    }

    void block(const BlockShape& shape, unsigned lineNr) {
        // The position never exceeds the line count, so the unsigned subtraction cannot wrap. With
        // two lines left after @txt, 2 < 3 drops the block.
        if (lines.size() - at < shape.fixedLines) {
            problem(lineNr, std::string("the file ends before the lines of @") + shape.keyword);
            at = lines.size();
            return;
        }
        HelpBlock b;
        b.kind = shape.kind;
        b.line = lineNr;
        if (shape.kind == HelpBlockKind::Lnk) {
            // The number is kept before take() moves the position on, so that a width problem
            // names the line it is about.
            unsigned textLine = unsigned(at + 1);
            b.text.push_back(take("link text"));
            checkWidth(b.text.back(), textLine);
            b.file = take("linked topic");
            if (b.file.empty()) problem(lineNr, "link without a topic");
            topic.blocks.push_back(std::move(b));
            return;
        }
        unsigned alignLine = unsigned(at + 1);
        bool inText = shape.kind == HelpBlockKind::Txt || shape.kind == HelpBlockKind::Str;
        b.alignment = alignment(take("alignment word"), inText, alignLine);
        if (inText) {
            unsigned fontLine = unsigned(at + 1);
            b.bold = bold(take("font word"), fontLine);
        }
        switch (shape.kind) {
        case HelpBlockKind::Title: {
            unsigned textLine = unsigned(at + 1);
            b.text.push_back(take("title"));
            checkWidth(b.text.back(), textLine, HELP_MAX_TITLE);
            break;
        }
        case HelpBlockKind::Txt:
        case HelpBlockKind::Img:
            b.file = take(shape.kind == HelpBlockKind::Img ? "picture" : "text file");
            if (b.file.empty()) problem(lineNr, "empty file name");
            break;
        case HelpBlockKind::Str:
            // An empty line belongs to the paragraph; only a line starting with @ or the end of
            // the file closes it.
            while (at < lines.size() && (lines[at].empty() || lines[at][0] != '@')) {
                checkCharacters(lines[at], unsigned(at + 1));
                checkWidth(lines[at], unsigned(at + 1));
                b.text.push_back(lines[at++]);
            }
            {
                size_t shown = b.text.size();
                while (shown > 0 && isBlank(b.text[shown - 1])) --shown;
                if (shown == 0) problem(lineNr, "empty paragraph");
                else if (shown < b.text.size())
                    problem(unsigned(at - (b.text.size() - shown) + 1),
                            "blank lines at the end of a paragraph show as empty lines");
            }
            break;
        case HelpBlockKind::Lnk: break;
        }
        topic.blocks.push_back(std::move(b));
    }
};

}  // namespace

// A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b", and empty input gives no
// lines at all.
std::vector<std::string> splitHelpLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        size_t end = lf == std::string::npos ? bytes.size() : lf;
        // The test end > start keeps an empty line from looking at the byte before its own start.
        size_t cut = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(bytes.substr(start, cut - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

HelpTopic parseHelpTopic(const std::vector<std::string>& lines) { return Parser(lines).run(); }

// The last four characters are cut off whatever they are, so the ending must be checked
// beforehand: "intro.hlp" with "en" gives "intro.en.hlp". A name of four characters or fewer gives
// ".en.hlp".
std::string helpTopicFile(const std::string& topic, const std::string& languageCode) {
    std::string base = topic.size() > 4 ? topic.substr(0, topic.size() - 4) : std::string();
    return base + "." + languageCode + ".hlp";
}

void checkHelpReferences(HelpTopic& topic, const std::string& languageCode, const HelpCatalog& catalog) {
    for (const HelpBlock& b : topic.blocks) {
        switch (b.kind) {
        case HelpBlockKind::Lnk:
            // The length is tested first because size() - 4 would wrap for a shorter name and
            // compare() would throw. Only a name with the right ending reaches helpTopicFile().
            if (b.file.size() < 4 || b.file.compare(b.file.size() - 4, 4, ".hlp") != 0)
                topic.problems.push_back({b.line, "a link names a topic ending in \".hlp\": " + b.file});
            else if (!catalog.topicFiles.count(helpTopicFile(b.file, languageCode)))
                topic.problems.push_back(
                    {b.line, "link to a topic that does not exist: " + helpTopicFile(b.file, languageCode)});
            break;
        case HelpBlockKind::Img:
            if (!catalog.pictures.count(b.file))
                topic.problems.push_back({b.line, "picture that does not exist: " + b.file});
            break;
        case HelpBlockKind::Txt:
            if (!catalog.textFiles.count(b.file))
                topic.problems.push_back({b.line, "text file that does not exist: " + b.file});
            break;
        default: break;
        }
    }
}
