#include "Resources.h"
#include <vector>
#include "TextTable.h"
#include "platform/system/EmbFile.h"
#include "platform/textio/StdIO.h"

// The generated translation file, added to the embedded file system.
void addEmbeddedTexts();

namespace {
// Control characters other than the line feed leave the settings text.
std::vector<Ref<String>> prepareLines() {
    static const char* const block =
        "Duplora\n"
        "Copies drives, partitions and images\n"
        "\n"
        "\n"
        "\n\n\n\n\n\n"
        "Duplora 1.0\n"
        "Linux hosted build\n"
        "ENGLISH\n"
        "Built " __DATE__;
    std::string clean;
    for (const char* p = block; *p; ++p)
        if (u8(*p) >= 32 || *p == '\n') clean += *p;
    std::vector<Ref<String>> lines;
    size_t at = 0;
    while (true) {
        size_t lf = clean.find('\n', at);
        lines.push_back(String::create(clean.substr(at, lf == std::string::npos ? std::string::npos : lf - at)));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return lines;
}

const std::vector<Ref<String>>& lines() {
    static const std::vector<Ref<String>> l = prepareLines();
    return l;
}

bool contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }
}

Ref<String> settingsLine(u32 n) { return n < lines().size() ? lines()[n] : nullptr; }

Ref<String> languageCodeOf(const Ref<String>& line) {
    std::string up = line ? line->toUpper()->str() : std::string();
    const char* code = "de";
    if (contains(up, "ENGLISH")) code = "en";
    else if (contains(up, "ITALIAN")) code = "it";
    else if (contains(up, "PORTUGUES")) code = "pt";
    else if (contains(up, "POLISH")) code = "pl";
    else if (contains(up, "FRAN")) code = "fr";
    return String::create(code);
}

Ref<String> languageCode() { return languageCodeOf(settingsLine(12)); }

bool loadResources() {
    addEmbeddedTexts();
    TextTable::setProgram(IniTextTable::create(String::create("duplora.i18n.txt"), languageCode()));
    return true;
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
