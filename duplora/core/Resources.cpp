#include "Resources.h"
#include <vector>
#include "TextTable.h"
#include "platform/system/EmbFile.h"
#include "platform/system/HostLanguage.h"
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"

// The generated translation file, added to the embedded file system.
void addEmbeddedTexts();

namespace {
constexpr u32 SETTING_LINE_BUILD = 11;

// Control characters other than the line feed leave the settings text. The
// language line (12) names the language of the user's locale; the build line
// (11) is the run's setting, booted or hosted, told at each call.
std::vector<Ref<String>> prepareLines() {
    static const char* const block =
        "Duplora\n"
        "Copies drives, partitions and images\n"
        "\n"
        "\n"
        "\n\n\n\n\n\n"
        "Duplora 1.0\n"
        "Linux hosted build\n";
    std::string text = std::string(block) + languageWord(HostLanguage::code()) + "\nBuilt " __DATE__;
    std::string clean;
    for (char c : text)
        if (u8(c) >= 32 || c == '\n') clean += c;
    std::vector<Ref<String>> lines;
    size_t at = 0;
    while (true) {
        size_t lf = clean.find('\n', at);
        lines.push_back(String::create(clean.substr(at, lf == std::string::npos ? std::string::npos : lf - at)));
        // The piece after the last line feed is stored before the loop ends, which is how the
        // build date gets its line.
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return lines;
}

const std::vector<Ref<String>>& lines() {
    // Built on the first call and kept, so the locale is asked once per run.
    static const std::vector<Ref<String>> l = prepareLines();
    return l;
}

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }
}

const char* languageWord(const std::string& code) {
    if (code == "de") return "DEUTSCH";
    if (code == "fr") return "FRANCAIS";
    if (code == "it") return "ITALIANO";
    if (code == "pl") return "POLISH";
    if (code == "pt") return "PORTUGUES";
    // Any other code becomes English here, whereas languageCodeOf answers "de" for a word it does
    // not know. A locale of "es" thus ends up as "en".
    return "ENGLISH";
}

Ref<String> settingsLine(u32 n) {
    if (n == SETTING_LINE_BUILD && n < lines().size())
        return String::create(Sys::info(Sys::INFO_HOSTED) ? "Linux hosted build" : "Linux booted build");
    return n < lines().size() ? lines()[n] : nullptr;
}

Ref<String> languageCodeOf(const Ref<String>& line) {
    std::string up = line ? line->toUpper()->str() : std::string();
    // Stays for "DEUTSCH", for a null line and for any word without a match below.
    const char* code = "de";
    if (contains(up, "ENGLISH")) code = "en";
    else if (contains(up, "ITALIAN")) code = "it";
    else if (contains(up, "PORTUGUES")) code = "pt";
    else if (contains(up, "POLISH")) code = "pl";
    else if (contains(up, "FRAN")) code = "fr";
    return String::create(code);
}

Ref<String> languageCode() { return languageCodeOf(settingsLine(12)); }

Ref<String> keyboardMapFile(const Ref<String>& code) {
    // Languages with a map of their own; a null code falls through to the US map.
    for (const char* own : {"de", "pt", "it", "fr"})
        if (code && code->equals(own)) return String::create("/emb/")->concat(own)->concat(".klayout");
    return String::create("/emb/us.klayout");
}

void loadTexts() {
    // Must come first: it puts the translation file where the table can open it.
    addEmbeddedTexts();
    Ref<String> file = String::create("duplora.i18n.txt");
    TextTable::setProgram(HostLanguage::idTexts() ? IniTextTable::createIds(file)
                                                  : IniTextTable::create(file, languageCode()));
}

std::vector<Ref<String>> readTextLines(const Ref<String>& name) {
    std::vector<Ref<String>> lines;
    Ref<EmbFile> f = EmbFile::open(name);
    if (!f) {
        StdIO::out()->str("text file not found: ").str(name).endl();
        return lines;
    }
    std::string bytes = f->readAll();
    size_t at = 0;
    while (at < bytes.size()) {
        size_t lf = bytes.find('\n', at);
        size_t end = lf == std::string::npos ? bytes.size() : lf;
        // Drops one carriage return before the line feed; "a\r\nb" gives "a" and "b". The test end
        // > at keeps an empty line from looking at the byte before its own start.
        size_t cut = end > at && bytes[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(String::create(bytes.substr(at, cut - at)));
        // Steps over the line feed. A file that ends in one gets no extra empty line, unlike the
        // settings text.
        at = end + 1;
    }
    return lines;
}

void logVersionInfo() {
    Ref<CharPrinter> out = StdIO::out();
    out->str("Duplora Version Info:").endl();
    for (u32 n : {10u, 11u, 13u})
        if (Ref<String> l = settingsLine(n); l && !l->isEmpty()) out->str(l).endl();
    out->endl();
    for (u32 n : {0u, 1u, 2u, 3u})
        if (Ref<String> l = settingsLine(n); l && !l->isEmpty()) out->str(l).endl();
    out->endl();
}

Ref<String> uiText(u32 id) { return TextTable::program()->get(id); }
