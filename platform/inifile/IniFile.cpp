/*
 * Parses INI text once into a list of sections and answers lookups from it. create finds the text,
 * parse hands it to the implementation, and the constructor fills the list, which does not change
 * afterwards. Lookups by name search in file order and take the first match, so repeated sections
 * or keys stay hidden from them but can be reached by index.
 */
#include "IniFile.h"
#include <fstream>
#include <sstream>
#include <strings.h>
#include "../system/EmbFile.h"

namespace {
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    // For " ab " a is 1 and the last non-blank is 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

class IniFileImpl final : public IniFile {
public:
    explicit IniFileImpl(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::string t = trim(line);
            if (t.empty() || t[0] == ';' || t[0] == '#') continue;
            if (t[0] == '[') {
                size_t end = t.find(']');
                // "[Main]" has end = 5 and takes 4 characters from index 1. Without a closing
                // bracket the rest of the line is the name; text after a bracket is dropped.
                sections.push_back({trim(t.substr(1, end == std::string::npos ? std::string::npos : end - 1)), {}});
                continue;
            }
            // Lines before the first section header belong to no section and are dropped.
            if (sections.empty()) continue;
            // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". A ";" later in the
            // line stays part of the value.
            size_t eq = t.find('=');
            if (eq == std::string::npos) sections.back().entries.push_back({"", t});
            else sections.back().entries.push_back({trim(t.substr(0, eq)), trim(t.substr(eq + 1))});
        }
    }
    u32 sectionCount() override { return u32(sections.size()); }
    Ref<String> sectionName(u32 s) override { return s < sections.size() ? String::create(sections[s].name) : nullptr; }
    Ref<String> value(u32 s, const Ref<String>& key) override {
        // An empty key is refused, so entries without a key can be read only through entryValue.
        if (s >= sections.size() || !key || key->isEmpty()) return nullptr;
        for (const auto& e : sections[s].entries)
            if (!e.first.empty() && strcasecmp(e.first.c_str(), key->cstr()) == 0) return String::create(e.second);
        return nullptr;
    }
    u32 findSection(const char* name) override {
        for (size_t s = 0; s < sections.size(); ++s)
            if (strcasecmp(sections[s].name.c_str(), name) == 0) return u32(s);
        return ALL_ONES32;
    }
    u32 entryCount(u32 s) override { return s < sections.size() ? u32(sections[s].entries.size()) : 0; }
    Ref<String> entryKey(u32 s, u32 e) override {
        return s < sections.size() && e < sections[s].entries.size() ? String::create(sections[s].entries[e].first)
                                                                     : nullptr;
    }
    Ref<String> entryValue(u32 s, u32 e) override {
        return s < sections.size() && e < sections[s].entries.size() ? String::create(sections[s].entries[e].second)
                                                                     : nullptr;
    }

private:
    std::vector<Section> sections;
};
}

Ref<IniFile> IniFile::parse(const std::string& text) { return Ref<IniFile>(new IniFileImpl(text)); }

Ref<IniFile> IniFile::create(const Ref<String>& name) {
    if (!name) return nullptr;
    // An embedded file hides a host file of the same name.
    if (Ref<EmbFile> f = EmbFile::open(name)) return parse(f->readAll());
    std::ifstream in(name->str(), std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream all;
    all << in.rdbuf();
    return parse(all.str());
}
