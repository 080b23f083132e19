#include "RecordCache.h"
#include "FileRecord.h"
#include "Fixups.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"

void RecordCache::setStream(const Ref<AttrStream>& m, u32 size) {
    mft = m;
    recordSize = size;
}

bool RecordCache::read(u32 n, u8* buffer) {
    auto it = entries.find(n);
    if (it != entries.end()) {
        it->second.lastUse = ++uses;
        Mem::copy(it->second.record.data(), buffer, recordSize);
        return true;
    }
    if (!mft || recordSize == 0) return false;
    std::vector<u8> r(recordSize);
    if (mft->read(u64(n) * recordSize, recordSize, r.data()) != recordSize) {
        ntfsLog().str("record ").num(n).str(" cannot be read").endl();
        return false;
    }
    if (!applyFixups(r.data(), recordSize) || !FileRecord::checkRecord(r.data(), recordSize)) {
        ntfsLog().str("record ").num(n).str(" is damaged").endl();
        return false;
    }
    Mem::copy(r.data(), buffer, recordSize);
    insert(n, std::move(r));
    return true;
}

void RecordCache::insert(u32 n, std::vector<u8>&& record) {
    if (entries.size() >= CAPACITY) {
        // The least recently used entry, the first in record order among equals.
        auto victim = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->second.lastUse < victim->second.lastUse) victim = it;
        entries.erase(victim);
    }
    Entry& e = entries[n];
    e.record = std::move(record);
    e.lastUse = ++uses;
    e.dirty = false;
}
