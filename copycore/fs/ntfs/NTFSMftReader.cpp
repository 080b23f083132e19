/*
 * Turns a record number into a checked in-memory MFT record and writes changed records back. The
 * constructor has to bootstrap: it finds record 0 from the boot sector's cluster number, takes the
 * $MFT data and bitmap from it, and only then can use record() to fetch the mirror. Later reads
 * pass through the data size, the bitmap and checkRecord in that order. A null data attribute is
 * the mark of an unusable reader, and the methods that need it test for it.
 */
#include "NTFSMftReader.h"
#include <vector>
#include "copycore/log/Logger.h"

namespace {
class MftReader : public NTFSMftReader {
public:
    // Record 0 is read from consecutive clusters, since its run list is not known yet. With
    // 1024-byte records and 512-byte clusters the loop runs twice; with 4096-byte clusters one
    // partial read suffices.
    explicit MftReader(const Ref<NTFSBootVolume>& v) : vol(v) {
        u32 rs = vol->recordSize();
        u32 cb = vol->clusterBytes();
        std::vector<u8> raw(rs);
        u32 got = 0;
        for (u64 lcn = vol->mftCluster(); got < rs; lcn++) {
            u32 n = vol->readCluster(raw.data() + got, rs - got, lcn, 0);
            if (n == 0 || lcn == ALL_ONES64) break;
            got += n;
            if (n < cb) break;
        }
        if (got < rs || !checkRecord(raw.data(), rs)) {
            logAt(LOG_ERROR)->str("NTFS: invalid $MFT record at cluster ").hex().num(vol->mftCluster()).endl();
            return;
        }
        Ref<NTFSRecord> r0 = NTFSRecord::create(vol, raw.data(), rs);
        // The $DATA runs locate all further records, so a resident attribute or a damaged run list
        // leaves the reader invalid.
        data = r0->attribute(ATTR_DATA);
        if (!data || !data->isNonResident() || data->runList().damaged) {
            data = nullptr;
            logAt(LOG_ERROR)->str("NTFS: no usable $DATA in $MFT").endl();
            return;
        }
        bitmap = r0->attribute(ATTR_BITMAP);
        if (bitmap) window = NTFSBitmapWindow::create(bitmap->open());
        if (window) {
            // record() answers null without data and window, so both must be set before the mirror
            // is looked up.
            Ref<NTFSRecord> r1 = record(NTFS_MFTMIRR);
            if (r1) mirror = r1->attribute(ATTR_DATA);
            if (mirror && !mirror->open()) mirror = nullptr;
        }
        if (!window || !mirror) {
            logAt(LOG_ERROR)->str("NTFS: $MFT bitmap or $MFTMirr data missing").endl();
            data = nullptr;
        }
    }

    bool isValid() override { return data != nullptr; }
    Ref<NTFSBootVolume> volume() override { return vol; }
    Ref<NTFSAttribute> mftData() override { return data; }
    Ref<NTFSAttribute> mirrorData() override { return mirror; }
    Ref<NTFSAttribute> mftBitmap() override { return bitmap; }
    Ref<NTFSBitmapWindow> mftBitmapWindow() override { return window; }

    // The size and bitmap tests come before any read, so a number past the end or a free record
    // costs no access to the data stream, which is opened on first use and then kept.
    Ref<NTFSRecord> record(u32 n) override {
        if (!data || !window) return nullptr;
        u64 rs = vol->recordSize();
        if ((u64(n) + 1) * rs > data->dataSize()) return nullptr;
        if (n / 8 >= bitmap->dataSize() || !window->testBit(n)) return nullptr;
        if (!stream) stream = data->open();
        if (!stream) return nullptr;
        std::vector<u8> raw(rs);
        stream->seek(s64(n * rs), false);
        // Comparing the position afterwards detects a seek that did not arrive at the record.
        if (stream->position() != n * rs || stream->read(raw.data(), u32(rs)) < rs) return nullptr;
        // The check must precede create, which removes the update sequence from these same bytes.
        if (!checkRecord(raw.data(), u32(rs))) return nullptr;
        return NTFSRecord::create(vol, raw.data(), u32(rs));
    }

    Ref<NTFSRecord> findByName(const std::u16string& name) override {
        for (u32 n = 0;; n++) {
            Ref<NTFSRecord> r = record(n);
            if (!r) return nullptr;
            if (fileName(r) == name) return r;
            // Leaves before n would wrap to 0 and start the scan again.
            if (n == ALL_ONES32) return nullptr;
        }
    }

    u32 recordCount() override {
        if (!data) return 0;
        // Holes are left out: 64 allocated clusters of 4096 bytes with 1024-byte records give 256.
        u64 bytes = data->runList().totalClusters(false, true) * vol->bytesPerSector() * vol->sectorsPerCluster();
        u64 n = bytes / vol->recordSize();
        return n > ALL_ONES32 ? ALL_ONES32 : u32(n);
    }

    bool writeRecord(u32 n, const Ref<NTFSRecord>& r) override {
        if (n == ALL_ONES32 || !r || !data) return false;
        u32 rs = vol->recordSize();
        // Zeros matter here, because serialize leaves gaps and the bytes after the end marker
        // untouched.
        std::vector<u8> buf(rs, 0);
        if (!r->serialize(buf.data(), rs)) {
            logAt(LOG_ERROR)->str("NTFS: record ").hex().num(n).str(" no longer fits").endl();
            return false;
        }
        bool ok = put(data, n, buf);
        // put stands before ok, so the mirror is written even when the main copy failed.
        if (n < 4) ok = put(mirror, n, buf) && ok;
        if (!ok) logAt(LOG_ERROR)->str("NTFS: couldn't write record ").hex().num(n).endl();
        return ok;
    }

private:
    static std::u16string fileName(const Ref<NTFSRecord>& r) {
        std::u16string out;
        Ref<NTFSAttribute> fn = r->attribute(ATTR_FILE_NAME);
        if (!fn || fn->valueLength() < 0x42) return out;
        const u8* v = fn->value();
        u32 units = v[0x40];
        // The name starts at 0x42, so five units need a value of at least 76 bytes.
        if (0x42 + 2 * units > fn->valueLength()) return out;
        for (u32 i = 0; i < units; i++) out.push_back(char16_t(getLE16(v + 0x42 + 2 * i)));
        return out;
    }

    bool put(const Ref<NTFSAttribute>& attr, u32 n, const std::vector<u8>& buf) {
        Ref<NTFSAttributeStream> s = attr ? attr->open() : nullptr;
        if (!s) return false;
        u64 at = u64(n) * buf.size();
        s->seek(s64(at), false);
        return s->position() == at && s->write(buf.data(), u32(buf.size())) == buf.size();
    }

    Ref<NTFSBootVolume> vol;
    Ref<NTFSAttribute> data, mirror, bitmap;
    Ref<NTFSBitmapWindow> window;
    Ref<NTFSAttributeStream> stream;
};
}

Ref<NTFSMftReader> NTFSMftReader::create(const Ref<NTFSBootVolume>& volume) {
    if (!volume) return nullptr;
    return Ref<NTFSMftReader>(new MftReader(volume));
}
