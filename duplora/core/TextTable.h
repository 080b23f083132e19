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
