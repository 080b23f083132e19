#pragma once
#include <string>

// The user's language as the host gives it, for the program's texts.
struct HostLanguage {
    // The setting that overrides the locale: one of the six codes below, or
    // "#id" for the test language in which every text is "#" and its id.
    static constexpr const char* SETTING = "DUPLORA_LANGUAGE";

    // "en", "de", "fr", "it", "pl" or "pt" for locale values as the C library
    // weighs them: the first of LC_ALL, LC_MESSAGES and LANG that is set and
    // not empty decides; "en" when it names none of the six (null for unset).
    static std::string localeCode(const char* lcAll, const char* lcMessages, const char* lang);
    // The setting when it is one of the six codes, else the locale's code.
    static std::string code();
    // True when the setting asks for the "#id" texts.
    static bool idTexts();
};
