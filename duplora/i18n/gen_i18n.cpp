// Turns the text table (id, an optional name, and six languages; UTF-8,
// tab-separated) into the translation file "duplora.i18n.txt" (Latin-1;
// section n holds text n, ids the table does not list get empty sections), a
// C++ source that adds it to the embedded files and, with --names, a header
// that gives the named ids to the code as Txt::Name. Before writing anything
// it checks the table and refuses it, naming each fault, when
//   - a row lacks a language or a text is empty,
//   - a text cannot be written in Latin-1 (Polish letters outside Latin-1
//     become their base letters first),
//   - a text breaks the rule its id must keep (separators, markers, blanks at
//     the ends, lengths that fit a 640 x 480 screen),
//   - a name is not an identifier that begins with a capital, or is repeated,
//   - an id or a Txt:: name that the code of the given source folders uses
//     has no row.
// Usage: gen_i18n [--names OUT_H] TABLE OUT_TXT OUT_CPP [SOURCE_DIR...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const LANGUAGES[] = {"en", "de", "fr", "it", "pl", "pt"};
constexpr size_t LANGUAGE_COUNT = 6;
constexpr size_t POLISH = 4;
constexpr unsigned long MAX_ID = 100000;
// Longest line a dialog shows on the 640 x 480 screen, and longest button.
constexpr size_t MAX_TEXT = 80;
constexpr size_t MAX_BUTTON = 16;
// A page title shares the header row with the page icon and two buttons.
constexpr size_t MAX_TITLE = 40;

// Polish letters that Latin-1 lacks, written as their base letters.
const std::map<char32_t, char> POLISH_FOLD = {
    {U'ą', 'a'}, {U'ć', 'c'}, {U'ę', 'e'}, {U'ł', 'l'}, {U'ń', 'n'}, {U'ś', 's'}, {U'ź', 'z'}, {U'ż', 'z'},
    {U'Ą', 'A'}, {U'Ć', 'C'}, {U'Ę', 'E'}, {U'Ł', 'L'}, {U'Ń', 'N'}, {U'Ś', 'S'}, {U'Ź', 'Z'}, {U'Ż', 'Z'},
};

enum class Rule {
    SEPARATOR,     // one character, no digit and no blank (thousands and decimal separators)
    MARKER,        // begins with "<": the image page never takes such a text as a name
    PSEUDO_TYPE,   // "<...>": the name of a pseudo-partition type, unlike every real type name
    BLANK_AFTER,   // ends with a blank: a value follows it directly
    BLANK_BEFORE,  // begins with a blank: it follows a value directly
    BUTTON,        // a button's caption: short
    NOUN,          // a colon or a list follows it: no colon of its own
    TITLE,         // a page title in the large font: short
};

const std::map<unsigned long, Rule>& rules() {
    static const std::map<unsigned long, Rule> r = [] {
        std::map<unsigned long, Rule> m = {{0, Rule::SEPARATOR},    {574, Rule::SEPARATOR}, {383, Rule::MARKER},
                                           {527, Rule::MARKER},     {382, Rule::MARKER},    {384, Rule::MARKER},
                                           {90, Rule::PSEUDO_TYPE}, {91, Rule::PSEUDO_TYPE}};
        for (unsigned long id : {107, 131, 133, 310, 314, 414, 415, 424, 426, 427, 460, 609, 610, 611,
                                 612, 613, 618, 619, 629, 631, 633, 639, 650, 651, 652, 653, 654})
            m[id] = Rule::BLANK_AFTER;
        // the command line's summary labels
        for (unsigned long id : {703, 704, 705}) m[id] = Rule::BLANK_AFTER;
        for (unsigned long id : {108, 132, 134}) m[id] = Rule::BLANK_BEFORE;
        for (unsigned long id : {60, 61, 62, 63}) m[id] = Rule::NOUN;
        for (unsigned long id : {3, 6, 7, 8, 9, 10, 11, 374, 375}) m[id] = Rule::TITLE;
        for (unsigned long id :
             {1,   2,   4,   5,   109, 110, 115, 116, 121, 122, 125, 126, 159, 160, 162, 196, 201, 221,
              224, 227, 230, 233, 245, 246, 272, 273, 274, 322, 323, 324, 328, 356, 357, 371, 428, 429,
              432, 439, 448, 449, 461, 475, 480, 490, 504, 522, 526, 552, 553, 564, 569, 570, 594, 637})
            m[id] = Rule::BUTTON;
        return m;
    }();
    return r;
}

// Decodes UTF-8; false on a malformed sequence.
bool decode(const std::string& in, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = in[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > in.size()) return false;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((in[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (in[i + k] & 0x3F);
        }
        out += cp;
        i += n;
    }
    return true;
}

// The text in Latin-1, or a reason why it cannot be.
bool toLatin1(const std::string& utf8, bool polish, std::string& out, std::string& why) {
    std::u32string cps;
    if (!decode(utf8, cps)) return why = "not UTF-8", false;
    out.clear();
    for (char32_t cp : cps) {
        if (polish) {
            auto f = POLISH_FOLD.find(cp);
            if (f != POLISH_FOLD.end()) {
                out += f->second;
                continue;
            }
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return why = "control character", false;
        if (cp > 0xFF) return why = "character outside Latin-1", false;
        out += char(cp);
    }
    return true;
}

bool isBlank(char c) { return c == ' '; }

// The rule's complaint about a text, or an empty string.
std::string breaks(unsigned long id, const std::string& t) {
    auto r = rules().find(id);
    bool blankEnds = !t.empty() && (isBlank(t.front()) || isBlank(t.back()));
    if (t.size() > MAX_TEXT) return "longer than " + std::to_string(MAX_TEXT) + " characters";
    if (r == rules().end()) return blankEnds ? "blank at an end" : "";
    switch (r->second) {
    case Rule::SEPARATOR:
        if (t.size() != 1 || (t[0] >= '0' && t[0] <= '9') || isBlank(t[0])) return "must be one character, no digit";
        return "";
    case Rule::MARKER:
        if (t[0] != '<') return "must begin with \"<\"";
        return blankEnds ? "blank at an end" : "";
    case Rule::PSEUDO_TYPE:
        if (t.size() < 3 || t.front() != '<' || t.back() != '>') return "must be written \"<...>\"";
        return "";
    case Rule::BLANK_AFTER:
        if (!isBlank(t.back()) || isBlank(t.front())) return "must end with a blank, and only there";
        return "";
    case Rule::BLANK_BEFORE:
        if (!isBlank(t.front()) || isBlank(t.back())) return "must begin with a blank, and only there";
        return "";
    case Rule::BUTTON:
        if (t.size() > MAX_BUTTON) return "a button caption longer than " + std::to_string(MAX_BUTTON) + " characters";
        return blankEnds ? "blank at an end" : "";
    case Rule::TITLE:
        if (t.size() > MAX_TITLE) return "a page title longer than " + std::to_string(MAX_TITLE) + " characters";
        return blankEnds ? "blank at an end" : "";
    case Rule::NOUN:
        if (t.find(':') != std::string::npos) return "must not hold a colon";
        return blankEnds ? "blank at an end" : "";
    }
    return "";
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t tab = line.find('\t', at);
        parts.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return parts;
}

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A name of the name column: a capital, then letters and digits.
bool isTextName(const std::string& n) {
    if (n.empty() || n.size() > 40 || n[0] < 'A' || n[0] > 'Z') return false;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The source without comments and with every string and character literal
// emptied, so that only code is searched for text ids.
std::string codeOnly(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? s.size() : e + 2;
        } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !isIdentChar(s[i - 1]))) {
            size_t open = s.find('(', i + 2);
            if (open == std::string::npos) break;
            std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t e = s.find(close, open);
            i = e == std::string::npos ? s.size() : e + close.size();
            out += "\"\"";
        } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            char q = s[i++];
            while (i < s.size() && s[i] != q && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            ++i;
            out += q;
            out += q;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Whole decimal numbers in a piece of code.
void numbersIn(const std::string& code, std::set<unsigned long>& ids) {
    for (size_t i = 0; i < code.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(code[i])) ||
            (i > 0 && (isIdentChar(code[i - 1]) || code[i - 1] == '.')))
            continue;
        size_t e = i;
        while (e < code.size() && std::isdigit(static_cast<unsigned char>(code[e]))) ++e;
        if (e < code.size() && (code[e] == 'x' || code[e] == '.')) {
            i = e;
            continue;
        }
        ids.insert(std::stoul(code.substr(i, e - i)));
        i = e;
    }
}

// The argument text after an opening parenthesis: up to the matching one, or
// for a first-argument-only call up to the first comma at depth 0.
std::string argumentAt(const std::string& code, size_t open, bool firstOnly) {
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        if (code[i] == '(') ++depth;
        if (code[i] == ')' && --depth == 0) return code.substr(open + 1, i - open - 1);
        if (code[i] == ',' && depth == 1 && firstOnly) return code.substr(open + 1, i - open - 1);
    }
    return "";
}

// The text ids a source file names: the numbers in the argument of every
// translation call, and, where a call takes a variable id, the numbers
// assigned to that variable.
void idsOfSource(const std::string& source, std::set<unsigned long>& ids, std::set<std::string>& names) {
    std::string code = codeOnly(source);
    const std::string scope = "Txt::";
    for (size_t at = code.find(scope); at != std::string::npos; at = code.find(scope, at + 1)) {
        if (at > 0 && isIdentChar(code[at - 1])) continue;
        size_t e = at + scope.size();
        while (e < code.size() && isIdentChar(code[e])) ++e;
        names.insert(code.substr(at + scope.size(), e - at - scope.size()));
    }
    struct Call {
        const char* name;
        bool firstOnly;
    };
    static const Call calls[] = {{"uiText", false}, {"text", false}, {"join", true}, {"lockError", true}};
    bool variableId = false;
    for (const Call& c : calls) {
        std::string name = c.name;
        for (size_t at = code.find(name + "("); at != std::string::npos; at = code.find(name + "(", at + 1)) {
            if (at > 0 && isIdentChar(code[at - 1])) continue;
            std::string arg = argumentAt(code, at + name.size(), c.firstOnly);
            if (arg == "id") variableId = true;
            numbersIn(arg, ids);
        }
    }
    if (!variableId) return;
    for (size_t at = code.find("id = "); at != std::string::npos; at = code.find("id = ", at + 1)) {
        if (at > 0 && isIdentChar(code[at - 1])) continue;
        size_t end = code.find(';', at);
        numbersIn(code.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5), ids);
    }
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return true;
}

// Writes only a changed file, so that an unchanged table rebuilds nothing.
bool writeIfChanged(const std::string& path, const std::string& bytes) {
    std::string old;
    if (readFile(path, old) && old == bytes) return true;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// The table as read, with the faults found so far.
struct Table {
    std::string path;
    std::map<unsigned long, std::vector<std::string>> texts;
    std::map<std::string, unsigned long> named;
    unsigned faults = 0;

    void fault(unsigned lineNr, const std::string& what) {
        std::cerr << path;
        if (lineNr) std::cerr << ":" << lineNr;
        std::cerr << ": " << what << "\n";
        ++faults;
    }
};

// One row: id, an optional name, and the six texts.
void readRow(Table& t, const std::string& line, unsigned lineNr) {
    std::vector<std::string> p = splitTabs(line);
    // A name, where the row has one, stands between the id and the texts.
    bool hasName = p.size() == LANGUAGE_COUNT + 2;
    std::string name;
    if (hasName) {
        name = p[1];
        p.erase(p.begin() + 1);
    }
    if (p.size() != LANGUAGE_COUNT + 1) {
        t.fault(lineNr, "need an id and " + std::to_string(LANGUAGE_COUNT) +
                            " texts (en de fr it pl pt), with an optional name after the id");
        return;
    }
    if (p[0].empty() || p[0].size() > 6 || p[0].find_first_not_of("0123456789") != std::string::npos) {
        t.fault(lineNr, "bad id \"" + p[0] + "\"");
        return;
    }
    unsigned long id = std::stoul(p[0]);
    if (id > MAX_ID || t.texts.count(id)) {
        t.fault(lineNr, "id " + p[0] + " too large or repeated");
        return;
    }
    if (hasName) {
        if (!isTextName(name)) t.fault(lineNr, "id " + p[0] + ": bad name \"" + name + "\"");
        else if (!t.named.emplace(name, id).second) t.fault(lineNr, "id " + p[0] + ": name " + name + " repeated");
    }
    std::vector<std::string> row;
    for (size_t l = 0; l < LANGUAGE_COUNT; ++l) {
        std::string latin, why;
        std::string where = "id " + p[0] + " " + LANGUAGES[l] + ": ";
        if (p[l + 1].empty()) t.fault(lineNr, where + "no text");
        else if (!toLatin1(p[l + 1], l == POLISH, latin, why)) t.fault(lineNr, where + why);
        else if (std::string b = breaks(id, latin); !b.empty()) t.fault(lineNr, where + b);
        row.push_back(latin);
    }
    t.texts.emplace(id, row);
}

// Every id and Txt:: name the code of the source folders uses must have its row.
void checkCode(Table& t, const std::vector<std::string>& dirs) {
    std::set<unsigned long> used;
    std::set<std::string> usedNames;
    for (const std::string& dir : dirs) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path& f = it->path();
            if (it->is_directory() && f.filename() == "tests") {
                it.disable_recursion_pending();
                continue;
            }
            std::string ext = f.extension().string(), source;
            if ((ext == ".cpp" || ext == ".h") && readFile(f.string(), source)) idsOfSource(source, used, usedNames);
        }
        if (ec) t.fault(0, "cannot read the sources in " + dir);
    }
    for (unsigned long id : used)
        if (!t.texts.count(id)) t.fault(0, "id " + std::to_string(id) + " is used by the code but has no texts");
    for (const std::string& n : usedNames)
        if (!t.named.count(n)) t.fault(0, "name Txt::" + n + " is used by the code but no row has it");
}

// The translation file: a section for every id up to the highest.
std::string iniOf(const Table& t) {
    std::ostringstream ini;
    unsigned long last = t.texts.empty() ? 0 : t.texts.rbegin()->first;
    for (unsigned long id = 0; id <= last; ++id) {
        ini << "[" << id << "]\n";
        auto it = t.texts.find(id);
        if (it == t.texts.end()) continue;
        for (size_t l = 0; l < LANGUAGE_COUNT; ++l) ini << LANGUAGES[l] << "=\"" << it->second[l] << "\"\n";
    }
    return ini.str();
}

// The source that adds the translation file to the embedded files.
std::string embeddingOf(const std::string& body) {
    std::ostringstream cpp;
    cpp << "// Generated from the text table; do not edit.\n#include <string>\n"
           "#include \"platform/system/EmbFile.h\"\n\nnamespace {\nconst unsigned char bytes[] = {";
    for (size_t i = 0; i < body.size(); ++i)
        cpp << (i % 16 ? " " : "\n    ") << unsigned((unsigned char)body[i]) << ",";
    cpp << "\n};\n}\n\nvoid addEmbeddedTexts() {\n"
           "    EmbFile::add(\"duplora.i18n.txt\", std::string(reinterpret_cast<const char*>(bytes), sizeof "
           "bytes));\n}\n";
    return cpp.str();
}

// The named ids as Txt::Name, in the order of the ids.
std::string namesOf(const Table& t) {
    std::ostringstream h;
    h << "// Generated from the text table's name column; do not edit.\n#pragma once\n\n"
         "// The text ids the code names.\nnamespace Txt {\nenum Id : unsigned {\n";
    std::map<unsigned long, std::string> byId;
    for (const auto& n : t.named) byId.emplace(n.second, n.first);
    for (const auto& n : byId) h << "    " << n.second << " = " << n.first << ",\n";
    h << "};\n}  // namespace Txt\n";
    return h.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string namesOut;
    if (argc > 2 && std::string(argv[1]) == "--names") {
        namesOut = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        std::cerr << "usage: gen_i18n [--names OUT_H] TABLE OUT_TXT OUT_CPP [SOURCE_DIR...]\n";
        return 2;
    }
    Table t;
    t.path = argv[1];
    std::ifstream in(t.path, std::ios::binary);
    if (!in) {
        std::cerr << "gen_i18n: cannot read " << t.path << "\n";
        return 1;
    }
    std::string line;
    unsigned lineNr = 0;
    while (std::getline(in, line)) {
        ++lineNr;
        if (!line.empty() && line[0] != '#') readRow(t, line, lineNr);
    }
    // Numbers are read back only when the two separators differ.
    auto thousands = t.texts.find(0), decimal = t.texts.find(574);
    if (thousands != t.texts.end() && decimal != t.texts.end())
        for (size_t l = 0; l < LANGUAGE_COUNT; ++l)
            if (thousands->second[l] == decimal->second[l])
                t.fault(0, std::string("ids 0 and 574 ") + LANGUAGES[l] + ": the two separators must differ");
    checkCode(t, std::vector<std::string>(argv + 4, argv + argc));
    if (t.faults) {
        std::cerr << "gen_i18n: the text table is refused (" << t.faults << " faults)\n";
        return 1;
    }
    std::string body = iniOf(t);
    if (!namesOut.empty() && !writeIfChanged(namesOut, namesOf(t))) return 1;
    return writeIfChanged(argv[2], body) && writeIfChanged(argv[3], embeddingOf(body)) ? 0 : 1;
}
