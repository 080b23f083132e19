/*
 * Compares text with star patterns and cuts text at a separator, both on a plain std::string copy,
 * so a null string counts as empty.
 */
#include "TextMatch.h"
#include <cctype>
#include <string>

namespace {
std::string folded(const Ref<String>& s, bool caseSensitive) {
    std::string r = s ? s->str() : std::string();
    if (!caseSensitive)
        for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}
}

bool matchWildcard(const Ref<String>& textIn, const Ref<String>& patternIn, bool caseSensitive) {
    std::string text = folded(textIn, caseSensitive), pattern = folded(patternIn, caseSensitive);
    size_t i = 0, j = 0;
    while (i < text.size() && j < pattern.size()) {
        if (pattern[j] != '*') {
            if (pattern[j] != text[i]) return false;
            ++i;
            ++j;
            continue;
        }
        if (j + 1 == pattern.size()) return true;
        // The star ends at the first such character from i on: "pagefile.sys" against "*.sys"
        // finds '.' at 8 and goes on with i = 9 and j = 2.
        size_t at = text.find(pattern[j + 1], i);
        // The character after the star must occur; otherwise "*x" would match any text.
        if (at == std::string::npos) return false;
        i = at + 1;
        j += 2;
    }
    // Both must be used up, so a trailing star needs at least one character to stand for: "" fails
    // against "*".
    return i == text.size() && j == pattern.size();
}

Ref<TList<Ref<String>>> splitText(const Ref<String>& textIn, char separator) {
    Ref<TList<Ref<String>>> pieces = TList<Ref<String>>::create();
    std::string text = folded(textIn, true);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == separator) {
            ++i;
            continue;
        }
        size_t end = text.find(separator, i);
        // No separator follows, so the last piece runs to the end.
        if (end == std::string::npos) end = text.size();
        pieces->add(String::create(text.substr(i, end - i)));
        i = end;
    }
    return pieces;
}
