#pragma once
#include "platform/system/String.h"

// The translation table: texts by id.
class TextTable : public virtual Object {
public:
    // The program's built-in English texts.
    static Ref<TextTable> createBuiltin();
    // The table all parts of the program read; the built-in one until another is set.
    static Ref<TextTable> program();
    // Null goes back to the built-in table.
    static void setProgram(const Ref<TextTable>& table);

    // The text of that id; "<undefined>" when the id is not in the table.
    virtual Ref<String> get(u32 textId) = 0;
};

// The translation table of a translation file: section n holds text n, one
// key per language code, each value enclosed in one character at each end.
class IniTextTable : public TextTable {
public:
    // An empty table (every id "<undefined>") when the file does not open.
    static Ref<TextTable> create(const Ref<String>& fileName, const Ref<String>& languageCode);
    // The test language over the same file: each text is "#" and its id, for
    // the ids the file holds; "<undefined>" beyond them.
    static Ref<TextTable> createIds(const Ref<String>& fileName);
};
