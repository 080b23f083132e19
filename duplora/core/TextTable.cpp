/*
 * Gives the program one shared table of texts, built in memory at the first request and
 * replaceable at run time. Lookups go through the table object, so a caller that keeps the Ref
 * goes on reading the old table after setProgram.
 */
#include "TextTable.h"
#include <map>
#include <mutex>

namespace {
class BuiltinTextTable : public TextTable {
public:
    Ref<String> get(u32 textId) override {
        auto it = texts().find(textId);
        return String::create(it == texts().end() ? "<undefined>" : it->second);
    }

private:
    static const std::map<u32, const char*>& texts() {
        static const std::map<u32, const char*> t = {
            {90, "<free>"},
            {91, "<entire disk>"},
            {92, "Partition type:"},
            {93, "logical partition"},
            {94, "primary partition"},
            {344, "no label"},
            {385, "Unknown"},
            {386, "Removable"},
            {387, "Network"},
            {388, "CD-ROM"},
            {389, "Fixed"},
            {390, "unknown drive"},
            {391, "removable drive"},
            {392, "network drive"},
            {393, "CD-ROM drive"},
            {394, "local disk"},
        };
        return t;
    }
};

std::mutex tableLock;
Ref<TextTable>& current() {
    static Ref<TextTable> t;
    return t;
}
}

Ref<TextTable> TextTable::createBuiltin() { return Ref<TextTable>(new BuiltinTextTable()); }

Ref<TextTable> TextTable::program() {
    std::lock_guard<std::mutex> g(tableLock);
    // The check and the creation share one lock with setProgram, so two first callers get the same
    // table; after setProgram(nullptr) a new one is made here.
    if (!current()) current() = createBuiltin();
    return current();
}

void TextTable::setProgram(const Ref<TextTable>& table) {
    std::lock_guard<std::mutex> g(tableLock);
    current() = table;
}
