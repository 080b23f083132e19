/*
 * Keeps MFT records in memory in plain form and puts them into disk form only when they are
 * written back. A miss loads the record, removes its fixups and checks it before handing it out; a
 * write only marks the entry dirty until eviction or a flush. Hits and inserts draw from one use
 * counter, which decides what leaves next. The stream and record size must be set first, because
 * the copies take that size as their length.
 */
#include "RecordCache.h"
#include "FileRecord.h"
#include "RecordHeader.h"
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
    // The fixups must come off before checkRecord looks at the content. A record that fails is not
    // cached, so the next read goes to the disk again.
    if (!applyFixups(r.data(), recordSize) || !FileRecord::checkRecord(r.data(), recordSize)) {
        ntfsLog().str("record ").num(n).str(" is damaged").endl();
        return false;
    }
    Mem::copy(r.data(), buffer, recordSize);
    insert(n, std::move(r), false);
    return true;
}

void RecordCache::setMirror(const Ref<AttrStream>& m, u32 count) {
    mirror = m;
    mirrorCount = count;
}

bool RecordCache::writeBack(u32 n, Entry& e) {
    if (!e.dirty) return true;
    // The fixups go into a copy: the cached record has to keep its real stride ends for later
    // reads.
    std::vector<u8> out = e.record;
    // The number goes on from the one last written, whatever the record's
    // writer held: every write shows its own number, so a torn one shows.
    UpdateSequence u = updateSequenceOf(out.data(), recordSize);
    // With 7 written last, 7 goes to the array head here and storeFixups then puts 8 on the disk.
    if (e.written && u.fits) putLE16(&out[u.offset], e.written);
    storeFixups(out.data(), recordSize);
    bool ok = mft && mft->write(u64(n) * recordSize, recordSize, out.data()) == recordSize;
    if (ok && n < mirrorCount && mirror) ok = mirror->write(u64(n) * recordSize, recordSize, out.data()) == recordSize;
    if (!ok) {
        ntfsLog().str("record ").num(n).str(" could not be written").endl();
        return false;
    }
    if (u.fits) e.written = getLE16(&out[u.offset]);
    e.dirty = false;
    return true;
}

bool RecordCache::flush() {
    bool ok = true;
    // writeBack stands before ok, so one failed record does not keep the rest from being tried.
    for (auto& [n, e] : entries) ok = writeBack(n, e) && ok;
    return ok;
}

void RecordCache::write(u32 n, const u8* buffer) {
    auto it = entries.find(n);
    if (it != entries.end()) {
        Mem::copy(buffer, it->second.record.data(), recordSize);
        it->second.dirty = true;
        it->second.lastUse = ++uses;
        return;
    }
    std::vector<u8> r(buffer, buffer + recordSize);
    insert(n, std::move(r), true);
}

void RecordCache::insert(u32 n, std::vector<u8>&& record, bool dirty) {
    if (entries.size() >= CAPACITY) {
        // The least recently used entry that can leave: a dirty one that
        // cannot be written stays, so no change is dropped unnoticed.
        auto victim = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (victim == entries.end() || it->second.lastUse < victim->second.lastUse) victim = it;
        // When the victim has to stay, the map grows past CAPACITY by the new entry.
        if (victim != entries.end() && writeBack(victim->first, victim->second)) entries.erase(victim);
    }
    Entry& e = entries[n];
    e.record = std::move(record);
    e.lastUse = ++uses;
    e.dirty = dirty;
}
