/*
 * Serves translated texts by number from a file that is read in full when the table is built. A
 * section's position in the file is the id of its text, so reordering sections changes which text
 * an id gives. Later lookups use the vector alone and never go back to the file.
 */
#include "TextTable.h"
#include <vector>
#include "platform/inifile/IniFile.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"

namespace {
// Without its file the table stays empty; the log says why every text is undefined.
Ref<IniFile> openTranslationFile(const Ref<String>& fileName) {
    Ref<IniFile> ini = IniFile::create(fileName);
    if (!ini) StdIO::out()->str("translation file not found: ").str(fileName).endl();
    return ini;
}

class IniTextTableImpl final : public IniTextTable {
public:
    IniTextTableImpl(const Ref<String>& fileName, const Ref<String>& language) {
        Ref<IniFile> ini = openTranslationFile(fileName);
        if (!ini) return;
        Ref<String> english = String::create("en");
        u32 n = ini->sectionCount();
        texts.resize(n);
        for (u32 i = 0; i < n; ++i) {
            Ref<String> v = ini->value(i, language);
            // The fallback goes from the wanted language to English to an empty text, so a known
            // id gets a string even when it has no translation.
            if (!v) v = ini->value(i, english);
            texts[i] = v ? unquote(v) : String::create("");
        }
    }
    // The "#id" texts for the ids of the file.
    explicit IniTextTableImpl(const Ref<String>& fileName) {
        Ref<IniFile> ini = openTranslationFile(fileName);
        // Only the number of sections matters here; with 3 sections the texts are "#0", "#1" and
        // "#2".
        u32 n = ini ? ini->sectionCount() : 0;
        texts.resize(n);
        for (u32 i = 0; i < n; ++i) texts[i] = String::create("#")->concat(StrConv::dec(i));
    }
    Ref<String> get(u32 id) override {
        // Also covers a table whose file did not open: its size is 0, so each id is undefined.
        if (id < texts.size()) return texts[id];
        return String::create("<undefined>");
    }

private:
    // The enclosing character at each end goes, whatever it is.
    static Ref<String> unquote(const Ref<String>& v) {
        // Fewer than two characters cannot hold both ends, and length - 2 would wrap around as an
        // unsigned number. With six characters, the four from position 1 stay.
        if (v->length() < 2) return String::create("");
        return v->substring(1, v->length() - 2);
    }
    std::vector<Ref<String>> texts;
};
}

Ref<TextTable> IniTextTable::create(const Ref<String>& fileName, const Ref<String>& languageCode) {
    return Ref<TextTable>(new IniTextTableImpl(fileName, languageCode));
}

Ref<TextTable> IniTextTable::createIds(const Ref<String>& fileName) {
    return Ref<TextTable>(new IniTextTableImpl(fileName));
}
