// Every page and every dialog of the wizard in each of its six languages,
// walked headless on fixture disks made with sfdisk, mkfs.fat and mtools:
// each shown component tree must keep its texts inside their components,
// their clipping parents and the 640 x 480 screen, leave 4 pixels between
// neighbouring table columns and beside buttons, show no double blank and no
// doubled word, and keep the step overview and the wizard frame in one place.
// DUPLORA_WALK_SHOTS=DIR keeps the walks' dumps and screenshots in DIR/LANGUAGE/WALK.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "duplora/app/tests/WindowScript.h"
#include "duplora/core/TextTable.h"

using namespace windowscript;

namespace {

// One line of a component dump.
struct Text {
    std::string text;
    s32 x, y, w, h;
};
struct Node {
    u32 depth = 0;
    std::string kind, line;
    s32 x = 0, y = 0, w = 0, h = 0;
    bool hidden = false, clipping = false, focusable = false, leaf = true;
    std::vector<Text> texts;
    bool frame() const { return depth == 0; }
};

// The texts of a dump line, each '"TEXT" [x,y wxh]', and the line without them.
std::vector<Text> textsOf(const std::string& line, std::string& rest) {
    std::vector<Text> texts;
    rest.clear();
    size_t at = 0;
    for (size_t open = line.find('"'); open != std::string::npos; open = line.find('"', at)) {
        size_t close = line.find("\" [", open + 1);
        Text t;
        int used = 0;
        if (close == std::string::npos ||
            std::sscanf(line.c_str() + close + 2, "[%d,%d %dx%d]%n", &t.x, &t.y, &t.w, &t.h, &used) != 4)
            break;
        t.text = line.substr(open + 1, close - open - 1);
        texts.push_back(t);
        rest += line.substr(at, open - at);
        at = close + 2 + size_t(used);
    }
    rest += line.substr(at);
    return texts;
}

std::vector<Node> parseDump(const std::string& dump) {
    static const std::set<std::string> flags = {"hidden",  "disabled", "clipping", "focusable",
                                                "focused", "selected", "active",   "blocked"};
    std::vector<Node> nodes;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        Node n;
        n.line = line.substr(indent);
        n.depth = u32(indent / 2);
        size_t title = n.line.rfind("\" ");
        if (n.depth == 0 && n.line.rfind("Frame \"", 0) == 0 && title != std::string::npos && title > 6) {
            n.kind = n.line.substr(0, title + 1);
            std::sscanf(n.line.c_str() + title + 2, "%d,%d %dx%d", &n.x, &n.y, &n.w, &n.h);
            nodes.push_back(n);
            continue;
        }
        std::string rest;
        n.texts = textsOf(n.line, rest);
        std::istringstream words(rest);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        while (!w.empty() && flags.count(w.back())) {
            n.hidden |= w.back() == "hidden";
            n.clipping |= w.back() == "clipping";
            n.focusable |= w.back() == "focusable";
            w.pop_back();
        }
        if (w.size() < 3 || std::sscanf(w[w.size() - 2].c_str(), "%d,%d", &n.x, &n.y) != 2 ||
            std::sscanf(w.back().c_str(), "%dx%d", &n.w, &n.h) != 2)
            continue;
        n.kind = w[0];
        if (!nodes.empty() && nodes.back().depth < n.depth) nodes.back().leaf = false;
        nodes.push_back(n);
    }
    return nodes;
}

struct Box {
    s32 x1, y1, x2, y2;  // x2, y2 past the end
    static Box of(s32 x, s32 y, s32 w, s32 h) { return {x, y, x + w, y + h}; }
    bool holdsAcross(const Box& b) const { return b.x1 >= x1 && b.x2 <= x2; }
    bool holdsDown(const Box& b) const { return b.y1 >= y1 && b.y2 <= y2; }
    bool holds(const Box& b) const { return holdsAcross(b) && holdsDown(b); }
    Box cut(const Box& b) const {
        return {std::max(x1, b.x1), std::max(y1, b.y1), std::min(x2, b.x2), std::min(y2, b.y2)};
    }
    bool empty() const { return x2 <= x1 || y2 <= y1; }
};
Box boxOf(const Node& n) { return Box::of(n.x, n.y, n.w, n.h); }
Box boxOf(const Text& t) { return Box::of(t.x, t.y, t.w, t.h); }

// A shown component with what holds it: its frame's content, its clipping parents.
struct Placed {
    const Node* node;
    std::string frame;
    Box content;
    std::vector<const Node*> clips, parents;
};

std::vector<Placed> shownNodes(const std::vector<Node>& nodes) {
    std::vector<Placed> out;
    std::vector<const Node*> stack;
    std::string frame;
    for (const Node& n : nodes) {
        if (n.frame()) {
            frame = n.kind;
            stack.clear();
            continue;
        }
        stack.resize(std::min<size_t>(stack.size(), n.depth - 1));
        stack.push_back(&n);
        bool hidden = false;
        for (const Node* a : stack) hidden |= a->hidden;
        if (hidden || stack.empty()) continue;
        Placed p{&n, frame, boxOf(*stack[0]), {}, {}};
        for (size_t i = 0; i + 1 < stack.size(); ++i) {
            p.parents.push_back(stack[i]);
            if (stack[i]->clipping) p.clips.push_back(stack[i]);
        }
        out.push_back(p);
    }
    return out;
}

// A box within what holds it: across always; down too unless a scrolling view cuts it.
void checkHeld(const Placed& p, const Box& b, const std::string& what, std::vector<std::string>& faults) {
    bool scrolled = false;
    for (const Node* c : p.clips) {
        bool view = c->kind == "View";
        scrolled |= view;
        if (!boxOf(*c).holdsAcross(b) || (!view && !boxOf(*c).holdsDown(b)))
            faults.push_back(p.frame + ": " + what + " cut by " + c->line);
    }
    if (!scrolled && !p.content.holds(b)) faults.push_back(p.frame + ": " + what + " outside its window");
    if (!Box::of(0, 0, 640, 480).holds(b)) faults.push_back(p.frame + ": " + what + " off the screen");
}

bool digitsAt(const std::string& s, size_t at, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (at + i >= s.size() || !std::isdigit(u8(s[at + i]))) return false;
    return true;
}

// A row of the drive, partition and location lists: a drive's number ("#n"
// or "#n:", perhaps after a word) or an indented volume letter and ":".
bool alignedListRow(const std::string& t) {
    size_t at = t.find_first_not_of(' ');
    if (at == std::string::npos) return false;
    if (at > 0 && at + 1 < t.size() && std::isupper(u8(t[at])) && t[at + 1] == ':') return true;
    size_t hash = t.find('#', at);
    if (hash == std::string::npos) return false;
    std::string word = t.substr(at, hash - at);
    if (!word.empty() && (word.back() != ' ' || word.find(' ') != word.size() - 1)) return false;
    size_t end = hash + 1;
    while (end < t.size() && std::isdigit(u8(t[end]))) ++end;
    return end > hash + 1 && end < t.size() && (t[end] == ':' || t[end] == ' ');
}

void replaceAll(std::string& t, const std::string& from, const std::string& to) {
    for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
        t.replace(at, from.size(), to);
}

// The blanks the program means: the aligned rows of the drive, partition and
// location lists, the option line's separators, a volume's description and
// an image's date and time.
std::string withoutMeantBlanks(const Node& n, const std::string& text) {
    if (n.kind == "TextRow" && alignedListRow(text)) return "";
    std::string t = text.substr(0, text.find_last_not_of(' ') + 1);
    replaceAll(t, "  |  ", " | ");
    for (size_t v = t.find("Volume "); v != std::string::npos; v = t.find("Volume ", v + 1)) {
        if (v + 9 > t.size() || !std::isupper(u8(t[v + 7])) || t[v + 8] != ':') continue;
        size_t gap = t.find(" -  (", v);
        if (gap != std::string::npos) t.replace(gap, 5, " - (");
    }
    for (size_t d = 0; d + 14 <= t.size(); ++d)
        if (digitsAt(t, d, 2) && t[d + 2] == '.' && digitsAt(t, d + 3, 2) && t[d + 5] == '.' && digitsAt(t, d + 6, 4) &&
            t.compare(d + 10, 3, "   ") == 0 && digitsAt(t, d + 13, 1))
            t.erase(d + 10, 2);
    return t;
}

bool doubledWord(const std::string& text) {
    std::string last, word;
    for (size_t i = 0; i <= text.size(); ++i) {
        u8 c = i < text.size() ? u8(text[i]) : ' ';
        if (std::isalpha(c) || c >= 0xC0) {
            word += char(std::tolower(c));
            continue;
        }
        if (std::isdigit(c)) last.clear(), word.clear();
        if (word.empty()) continue;
        if (word == last) return true;
        last = word;
        word.clear();
    }
    return false;
}

void checkTexts(const Placed& p, std::vector<std::string>& faults) {
    const Node& n = *p.node;
    // a component without room shows nothing: what it drew before is gone
    if (n.w <= 0 || n.h <= 0) return;
    for (const Text& t : n.texts) {
        std::string what = "\"" + t.text + "\"";
        if (!boxOf(n).holds(boxOf(t))) faults.push_back(p.frame + ": " + what + " wider than its " + n.line);
        checkHeld(p, boxOf(t), what, faults);
        if (withoutMeantBlanks(n, t.text).find("  ") != std::string::npos)
            faults.push_back(p.frame + ": double blank in " + what);
        if (doubledWord(t.text)) faults.push_back(p.frame + ": doubled word in " + what);
    }
    // nor may a line, field or picture that drew nothing lie beyond what shows it
    if (n.leaf && n.texts.empty()) checkHeld(p, boxOf(n), n.line, faults);
}

// Neighbouring columns of a table: 4 pixels at least between their texts, row by row.
void checkTables(const std::vector<Node>& nodes, std::vector<std::string>& faults) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind != "Table" || nodes[i].hidden) continue;
        std::map<s32, std::vector<std::pair<s32, s32>>> rows;  // row top: each cell's text span
        for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
            if (nodes[j].depth != nodes[i].depth + 1) continue;
            s32 from = INT32_MAX, to = INT32_MIN;
            for (size_t k = j; k < nodes.size() && (k == j || nodes[k].depth > nodes[j].depth); ++k)
                for (const Text& t : nodes[k].texts) from = std::min(from, t.x), to = std::max(to, t.x + t.w);
            if (from <= to) rows[nodes[j].y].push_back({from, to});
        }
        for (auto& [top, spans] : rows) {
            std::sort(spans.begin(), spans.end());
            for (size_t k = 1; k < spans.size(); ++k)
                if (spans[k].first - spans[k - 1].second < 4)
                    faults.push_back("table columns " + std::to_string(spans[k].first - spans[k - 1].second) +
                                     " px apart at y " + std::to_string(top) + " in " + nodes[i].line);
        }
    }
}

// A text keeps 4 pixels from a button or field beside it that is not its own.
void checkBeside(const std::vector<Placed>& shown, std::vector<std::string>& faults) {
    for (const Placed& p : shown) {
        for (const Text& t : p.node->w > 0 ? p.node->texts : std::vector<Text>()) {
            Box b = boxOf(t);
            for (const Placed& q : shown) {
                if (!q.node->focusable || q.frame != p.frame || q.node == p.node) continue;
                if (std::find(p.parents.begin(), p.parents.end(), q.node) != p.parents.end()) continue;
                Box f = boxOf(*q.node);
                for (const Node* c : q.clips) f = f.cut(boxOf(*c));
                if (f.empty() || b.y2 <= f.y1 || f.y2 <= b.y1) continue;
                if (f.x1 < b.x2 + 4 && b.x1 < f.x2 + 4)
                    faults.push_back(p.frame + ": \"" + t.text + "\" touches " + q.node->line);
            }
        }
    }
}

std::vector<std::string> layoutFaults(const std::string& dump) {
    std::vector<Node> nodes = parseDump(dump);
    std::vector<Placed> shown = shownNodes(nodes);
    std::vector<std::string> faults;
    for (const Placed& p : shown) checkTexts(p, faults);
    checkTables(nodes, faults);
    checkBeside(shown, faults);
    return faults;
}

// The main window's step overview and wizard frame, as a dump places them.
std::string mainPlaces(const std::string& dump) {
    std::string places;
    for (const Node& n : parseDump(dump))
        if (n.kind == "StepOverview" || n.kind == "WizardFrame")
            places += n.kind + " " + std::to_string(n.x) + "," + std::to_string(n.y) + " " + std::to_string(n.w) + "x" +
                      std::to_string(n.h) + "\n";
    return places;
}

}  // namespace

namespace {

// The walks, one per road through the wizard. "{n}" stands for text n of the
// language, "look NAME" for a dump and a screenshot of the screen as it is.
// Page 0's tiles are clicked where they stand (the pages below it do not move).
const char* const PARTITION_TILES = "click 110 290\nclick 290 290\n";
const char* const IMAGE_TO_PARTITION_TILES = "click 290 290\nclick 110 360\n";
const char* const DRIVE_TO_IMAGE_TILES = "click 290 350\n";
// The copy report, and its per-target details opened and closed.
const char* const REPORT_AND_DETAILS =
    "look report\nclicktext {480}\nwait 300\nlook details\nclicktext {490}\nwait 300\n";
// The speed test of one drive, once its button was clicked: the notice, the rate, closed.
const char* const SPEED_TEST =
    "waitfor {197} 5000\nlook speedtest\nwaitfor KB/s 60000\nlook speedresult\nclicktext {201}\nwait 300\n";

// FanCopy of a drive onto two: the start, page 0 with help, about and the
// quit question, the drive pages with their notices when nothing is chosen
// and the speed test of one and of two drives, the options and their
// advanced panel, a cancelled and continued copy, the new disk signature,
// the report with its details (hosted, the report's end button ends the
// program: the end screen is the booted one's).
const char* const DRIVE_WALK = R"(wait 300
look start
clicktext {196}
wait 100
look page0
key F1
wait 500
look help
key Esc
wait 300
key F4
wait 500
look about
key Esc
wait 300
key Esc
waitfor {124} 5000
look quit
clicktext {126}
wait 300
clicktext {2}
look scanwait
waitfor #1: 30000
clicktext {2}
waitfor {223} 5000
look nosource
clicktext {224}
wait 300
clicktext #1:
wait 200
look sourcedrive
clicknext {209}
SPEED_TEST
clicktext {2}
waitfor {8} 5000
clicktext {2}
waitfor {226} 5000
look notarget
clicktext {227}
wait 300
clicktext FanCopy
clicktext #2:
clicktext #3:
wait 200
look targetdrives
clicknext {209}
waitfor {197} 5000
look speedtesttwo
waitfor MB/s 60000
look speedresulttwo
clicktext {201}
wait 300
clicktext {2}
waitfor {10} 5000
wait 200
look options
clicktext {475}
wait 500
look advanced
key Esc
wait 300
clicktext {2}
waitfor {4} 10000
wait 200
look copypage
clicktext {4}
waitfor {110} 5000
look confirm
clicktext {110}
waitfor MB/s 20000
look copying
clicktext {5}
waitfor {121} 20000
look cancel
clicktext {121}
waitfor {274} 150000
look finished
clicktext {274}
waitfor {371} 20000
look signature
clicktext {371}
waitfor {159} 20000
REPORT_AND_DETAILS
)";

// A partition onto a larger one: the partition pages, the resize dialog, an
// aborted copy with its problems question, the boot-record options and the report.
const char* const PARTITION_WALK = R"(wait 300
clicktext {196}
wait 100
PARTITION_TILES
clicktext {2}
waitfor #1: 30000
clicktext C:
wait 200
look sourcepartition
clicktext {2}
waitfor {9} 5000
clicktext E:
wait 200
look targetpartition
clicktext {2}
waitfor {10} 5000
wait 200
look options
clicktext {2}
waitfor {550} 5000
wait 200
look resize
clicktext {552}
waitfor {4} 10000
clicktext {4}
waitfor {110} 5000
look confirm
clicktext {110}
waitfor {5} 20000
clicktext {5}
waitfor {122} 20000
clicktext {122}
waitfor {356} 60000
look problems
clicktext {357}
waitfor {273} 20000
look finished
clicktext {273}
waitfor {252} 5000
look bootrecords
clicktext {245}
waitfor {159} 20000
look report
)";

// A drive imaged onto two volumes: the estimate, the image page with its
// format notice, confirmation and result, the speed test, the warning for
// too little room, the options, the report with its details and the name
// refused the second time; then one partition of that image restored: the
// image list and its details, the partition choice, the restore's options
// and its report.
const char* const IMAGE_WALK = R"(wait 300
clicktext {196}
wait 100
DRIVE_TO_IMAGE_TILES
clicktext {2}
waitfor #1: 30000
clicktext #1:
clicktext {2}
wait 50
look estimate
waitfor {375} 30000
wait 200
look imagetarget
clicktext {401}
waitfor {431} 5000
look noformat
clicktext {432}
wait 200
clicktext E:
wait 200
clicktext {401}
waitfor {428} 5000
look formatconfirm
clicktext {428}
wait 100
look formatting
waitenabled {461} 60000
look formatted
clicktext {461}
wait 200
clicknext {398}
SPEED_TEST
clicktext {398}
clicktext F:
clicknext {399}
type Backup
wait 200
look named
clicktext {2}
waitfor {434} 5000
look noroom
clicktext {439}
waitfor {10} 5000
clicktext {1}
waitfor {375} 5000
clicktext {379}
wait 200
look lean
clicktext {2}
waitfor {10} 5000
wait 200
look options
clicktext {2}
waitfor {4} 10000
clicktext {4}
waitfor {110} 5000
look confirm
clicktext {110}
waitfor {159} 150000
REPORT_AND_DETAILS
clicktext {159}
wait 500
DRIVE_TO_IMAGE_TILES
clicktext {2}
waitfor #1: 30000
clicktext #1:
clicktext {2}
waitfor {375} 30000
clicktext E:
clicknext {399}
type Backup
clicktext {2}
waitfor {434} 5000
look exists
clicktext {439}
wait 200
clicktext {1}
wait 300
clicktext {1}
wait 300
IMAGE_TO_PARTITION_TILES
clicktext {2}
waitfor {374} 30000
clicktext E:
wait 300
clicktext Backup
wait 300
look imagesource
clicktext {2}
waitfor {567} 10000
wait 200
look choice
clicktext (TWO)
clicktext {569}
waitfor {9} 10000
clicktext D:
wait 200
look restoretarget
clicktext {2}
waitfor {10} 5000
wait 200
look restoreoptions
clicktext {2}
waitfor {4} 10000
clicktext {4}
waitfor {110} 5000
look restoreconfirm
clicktext {110}
waitfor {273} 150000
look restorefinished
clicktext {272}
waitfor {159} 20000
look restorereport
)";

// The script of a walk in a language: texts by id, the pictures' lines, dumps and shots in dir.
std::string walkScript(std::string walk, const Ref<TextTable>& texts, const std::string& dir,
                       std::vector<std::string>& looks) {
    // the longer name first: it holds the shorter one
    for (auto [name, lines] :
         {std::pair<const char*, const char*>{"IMAGE_TO_PARTITION_TILES\n", IMAGE_TO_PARTITION_TILES},
          {"PARTITION_TILES\n", PARTITION_TILES},
          {"DRIVE_TO_IMAGE_TILES\n", DRIVE_TO_IMAGE_TILES},
          {"SPEED_TEST\n", SPEED_TEST},
          {"REPORT_AND_DETAILS\n", REPORT_AND_DETAILS}})
        for (size_t at = walk.find(name); at != std::string::npos; at = walk.find(name))
            walk.replace(at, std::string(name).size(), lines);
    std::string script;
    std::istringstream lines(walk);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("look ", 0) == 0) {
            std::string name = line.substr(5);
            looks.push_back(name);
            script += "dump " + dir + "/" + name + ".txt\nshot " + dir + "/" + name + ".png\n";
            continue;
        }
        for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open)) {
            size_t close = line.find('}', open);
            if (close == std::string::npos || !digitsAt(line, open + 1, close - open - 1)) break;
            std::string text = texts->get(u32(std::stoul(line.substr(open + 1, close - open - 1))))->str();
            text.erase(text.find_last_not_of(' ') + 1);
            line.replace(open, close - open + 1, text);
            open += text.size();
        }
        script += line + "\n";
    }
    return script;
}

// Three drives of 64 MiB: the first with two labelled FAT16 volumes (C:, D:)
// and a file, the second and the third with one volume each (E:, F:).
bool makeDrives(const TempDir& dir, std::string& log) {
    struct Step {
        std::vector<std::string> args;
        std::string input;
    } steps[] = {
        {{"sfdisk", "-q", dir.file("first.img")}, "label: dos\n,30M,6\n,,6\n"},
        {{"sfdisk", "-q", dir.file("second.img")}, "label: dos\n,,6\n"},
        {{"sfdisk", "-q", dir.file("third.img")}, "label: dos\n,,6\n"},
        {{"mkfs.fat", "-F", "16", "-n", "ONE", "-h", "2048", "--offset", "2048", dir.file("first.img"), "30720"}, ""},
        {{"mkfs.fat", "-F", "16", "-n", "TWO", "-h", "63488", "--offset", "63488", dir.file("first.img"), "33792"}, ""},
        {{"mkfs.fat", "-F", "16", "--offset", "2048", dir.file("second.img"), "64512"}, ""},
        {{"mkfs.fat", "-F", "16", "-n", "STORE", "--offset", "2048", dir.file("third.img"), "64512"}, ""},
        {{"mcopy", "-i", dir.file("first.img") + "@@1M", dir.file("data.bin"), "::/"}, ""},
    };
    bool ok = writeFile(dir.file("data.bin"), randomBytes(300000, 5));
    for (const char* d : {"first.img", "second.img", "third.img"}) ok = ok && makeSparseFile(dir.file(d), 64 << 20);
    for (const Step& s : steps) {
        ToolResult r = runTool(s.args, s.input);
        log += r.output;
        ok = ok && r.status == 0;
    }
    return ok;
}

class PagesFit : public ::testing::TestWithParam<const char*> {
protected:
    // Runs a walk in the language, from inside the fixture's folder so that
    // the drives show by their short names, then checks every look.
    void walk(const char* walkText, const char* name) {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) REQUIRE_TOOL(tool);
        const char* language = GetParam();
        TempDir dir;
        std::string log;
        ASSERT_TRUE(makeDrives(dir, log)) << log;
        const char* keep = std::getenv("DUPLORA_WALK_SHOTS");
        std::string looksDir = keep && *keep ? std::string(keep) + "/" + language + "/" + name : dir.file("looks");
        ASSERT_EQ(runTool({"mkdir", "-p", looksDir}).status, 0);
        // the translation file beside the program (the window reads its own copy)
        std::string table = windowProgram().substr(0, windowProgram().rfind('/') + 1) + "duplora.i18n.txt";
        Ref<TextTable> texts = IniTextTable::create(String::create(table), String::create(language));
        std::vector<std::string> looks;
        std::string script = walkScript(walkText, texts, looksDir, looks);
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // a slow source keeps the copies running while the walk looks at them
        WindowRun r =
            runWindowWrapped(dir, "first.img,second.img,third.img", script, slowSourceOnceCopying(20), 600, language);
        EXPECT_EQ(chdir(cwd), 0);
        // what the walk saw is judged also when it stopped on its way
        EXPECT_EQ(r.result.status, 0) << language << ":\n" << r.result.output;
        std::string places;
        for (const std::string& look : looks) {
            std::string dump = readFile(looksDir + "/" + look + ".txt");
            if (dump.empty()) {
                ADD_FAILURE() << language << ": the walk did not reach " << look;
                break;
            }
            for (const std::string& fault : layoutFaults(dump))
                ADD_FAILURE() << language << " " << look << ": " << fault;
            // nothing moves between the pages: the overview and the frame stay
            // where they are (the end screen has neither)
            std::string here = mainPlaces(dump);
            if (places.empty()) places = here;
            if (!here.empty()) { EXPECT_EQ(here, places) << language << " " << look; }
        }
    }
};

TEST_P(PagesFit, DriveCopyOntoTwoDrives) { walk(DRIVE_WALK, "drive"); }
TEST_P(PagesFit, PartitionCopyWithResizeAndAbort) { walk(PARTITION_WALK, "partition"); }
TEST_P(PagesFit, ImageOfADriveAndAPartitionRestored) { walk(IMAGE_WALK, "image"); }

INSTANTIATE_TEST_SUITE_P(Languages, PagesFit, ::testing::Values("en", "de", "fr", "it", "pl", "pt"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
