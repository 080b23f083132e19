/*
 * Picks one of six language codes from the environment: the program's own setting wins when it is
 * exactly a listed code, otherwise the locale variables decide, with "en" as the fallback.
 */
#include "HostLanguage.h"
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
const char* const CODES[] = {"en", "de", "fr", "it", "pl", "pt"};

bool isCode(const std::string& s) {
    for (const char* c : CODES)
        if (s == c) return true;
    return false;
}

// "de_DE.UTF-8", "pt_BR", "fr@euro" and "it" all name their language by the
// letters before the first "_", "." or "@".
std::string languageOf(const char* value) {
    std::string lang;
    for (const char* p = value; *p && *p != '_' && *p != '.' && *p != '@'; ++p)
        lang += char(std::tolower(static_cast<unsigned char>(*p)));
    // "C.UTF-8" is cut to "c", which no entry matches, so it gives "en".
    return isCode(lang) ? lang : "en";
}

const char* setting() { return std::getenv(HostLanguage::SETTING); }
}

std::string HostLanguage::localeCode(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first non-empty value decides even when its language is not listed: LC_ALL "es_ES" with
    // LANG "de_DE" gives "en".
    for (const char* v : {lcAll, lcMessages, lang})
        if (v && *v) return languageOf(v);
    return "en";
}

std::string HostLanguage::code() {
    const char* s = setting();
    // The match is exact, so "DE", "de_DE" and "#id" fall through to the locale.
    if (s && isCode(s)) return s;
    return localeCode(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool HostLanguage::idTexts() {
    const char* s = setting();
    return s && std::strcmp(s, "#id") == 0;
}
