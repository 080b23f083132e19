/*
 * Splits and trims into new strings and leaves the argument as it was. A null text counts as empty
 * in both.
 */
#include "StringUtil.h"

Ref<TList<Ref<String>>> StringUtil::split(const Ref<String>& text, char separator) {
    Ref<TList<Ref<String>>> out = TList<Ref<String>>::create();
    const std::string s = text ? text->str() : std::string();
    size_t from = 0;
    while (true) {
        size_t at = s.find(separator, from);
        // What follows the last separator is a piece even when empty, so a text always gives one
        // piece more than it has separators.
        if (at == std::string::npos) {
            out->add(String::create(s.substr(from)));
            break;
        }
        out->add(String::create(s.substr(from, at - from)));
        from = at + 1;
    }
    return out;
}

Ref<String> StringUtil::trim(const Ref<String>& text) {
    if (!text) return String::create("");
    const std::string& s = text->str();
    size_t a = s.find_first_not_of(" \t\r\n");
    // A text of blanks alone has no first or last character to keep, so it ends here before the
    // length is computed.
    if (a == std::string::npos) return String::create("");
    size_t b = s.find_last_not_of(" \t\r\n");
    return String::create(s.substr(a, b - a + 1));
}
