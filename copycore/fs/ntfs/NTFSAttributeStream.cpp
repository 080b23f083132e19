/*
 * Gives attribute values one seekable stream interface, whether they are held in memory or in
 * clusters. The base class keeps the position between 0 and the size, and both kinds advance it
 * through seek. The cluster kind looks up each position in its own copy of the run list, so later
 * changes to the attribute don't reach an open stream.
 */
#include "NTFSAttributeStream.h"
#include <algorithm>
#include <vector>
#include "platform/system/Mem.h"

namespace {
// Position handling shared by both kinds.
class StreamBase : public NTFSAttributeStream {
public:
    explicit StreamBase(u64 size) : total(size) {}
    void seek(s64 offset, bool relative) override {
        if (!relative) {
            // A target past the end is cut to the size without an error; callers that must know
            // compare position() afterwards.
            pos = offset < 0 ? 0 : std::min<u64>(u64(offset), total);
        } else if (offset < 0) {
            // Negated as unsigned, because the lowest s64 has no positive counterpart.
            u64 back = u64(0) - u64(offset);
            pos = back > pos ? 0 : pos - back;
        } else {
            // Compared with the room left rather than by adding first, so a large offset can't
            // overflow. It relies on pos never exceeding total.
            pos = u64(offset) > total - pos ? total : pos + u64(offset);
        }
    }
    u64 position() override { return pos; }
    u64 size() override { return total; }

protected:
    u64 pos = 0;
    u64 total;
};

class ResidentStream : public StreamBase {
public:
    ResidentStream(const u8* v, u32 n) : StreamBase(n), value(v, v + n) {}
    u32 read(void* data, u32 n) override {
        u32 k = u32(std::min<u64>(n, total - pos));
        Mem::copy(value.data() + pos, data, k);
        seek(k, true);
        return k;
    }
    u32 write(const void*, u32) override { return 0; }

private:
    std::vector<u8> value;
};

class ClusterStream : public StreamBase {
public:
    ClusterStream(const Ref<NTFSBootVolume>& v, const NTFSRunList& r, u64 size)
        : StreamBase(size), volume(v), runs(r) {}
    u32 read(void* data, u32 n) override { return transfer(static_cast<u8*>(data), nullptr, n); }
    u32 write(const void* data, u32 n) override { return transfer(nullptr, static_cast<const u8*>(data), n); }

private:
    // Exactly one of dst and src is set, and dst decides the direction. A count below n tells the
    // caller where the transfer stopped.
    u32 transfer(u8* dst, const u8* src, u32 n) {
        u32 cb = volume->clusterBytes();
        u32 done = 0;
        while (done < n && pos < total) {
            // With clusters of 4096 bytes, position 10000 lies in VCN 2 at offset 1808.
            u64 lcn = runs.lcnOf(pos / cb);
            // A hole has no cluster to transfer, so writing doesn't fill it.
            if (lcn == ALL_ONES64) break;
            u32 off = u32(pos % cb);
            u32 k = dst ? volume->readCluster(dst + done, n - done, lcn, off)
                        : volume->writeCluster(src + done, n - done, lcn, off);
            if (k == 0) break;
            done += k;
            seek(k, true);
        }
        return done;
    }

    Ref<NTFSBootVolume> volume;
    NTFSRunList runs;
};
}

Ref<NTFSAttributeStream> NTFSAttributeStream::create(const Ref<NTFSBootVolume>& volume, const NTFSRunList& runs,
                                                     u64 size) {
    if (!volume) return nullptr;
    return Ref<NTFSAttributeStream>(new ClusterStream(volume, runs, size));
}

Ref<NTFSAttributeStream> NTFSAttributeStream::createResident(const u8* value, u32 length) {
    return Ref<NTFSAttributeStream>(new ResidentStream(value, value ? length : 0));
}
