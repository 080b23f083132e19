#include "ChannelBlockDev.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// A service may be a USB stick behind the link: give each reply time.
constexpr u32 REPLY_TIMEOUT_MS = 30000;

Ref<OutMsg> request(u32 code, u32 payload = 0) {
    Ref<OutMsg> m = OutMsg::create(payload);
    m->setWord(code);
    return m;
}
}  // namespace

Ref<ChannelBlockDev> ChannelBlockDev::open(const Ref<String>& name) {
    Ref<Con> con = Con::create(name, REPLY_TIMEOUT_MS);
    if (!con) return nullptr;
    Ref<ChannelBlockDev> d(new ChannelBlockDev());
    d->con = con;
    d->bsize = d->word(BLOCKDEV_BLOCK_SIZE);
    if (d->bsize < 512 || d->bsize > BLOCKDEV_PIECE_BYTES || (d->bsize & (d->bsize - 1))) return nullptr;
    Ref<InMsg> r = d->ask(request(BLOCKDEV_BLOCK_COUNT));
    if (!r || r->read(&d->count, 8) != 8) return nullptr;
    return d;
}

Ref<InMsg> ChannelBlockDev::ask(const Ref<OutMsg>& m) { return con->isOpen() ? con->request(m) : nullptr; }

u32 ChannelBlockDev::word(u32 code) {
    Ref<InMsg> r = ask(request(code));
    return r ? r->word() : 0;
}

u32 ChannelBlockDev::setFlags(u32 flags) {
    Ref<OutMsg> m = request(BLOCKDEV_SET_FLAGS, 4);
    m->write(&flags, 4);
    Ref<InMsg> r = ask(m);
    return r ? r->word() : 0;
}

Ref<String> ChannelBlockDev::text(u32 index) {
    if (!haveTexts) {
        Ref<InMsg> r = ask(request(BLOCKDEV_DEVICE_INFO));
        for (u32 i = 0; i < 8; ++i) texts[i] = r ? r->readString() : nullptr;
        haveTexts = r != nullptr;
    }
    return texts[index] ? texts[index] : String::create("");
}

u32 ChannelBlockDev::piece() const { return std::max<u32>(1, BLOCKDEV_PIECE_BYTES / bsize); }

u32 ChannelBlockDev::read(u64 lba, u32 n, void* buffer) {
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    // The identify block is one 512-byte block whatever the block size.
    if (lba == IDENTIFY_LBA) n = std::min<u32>(n, 1);
    while (done < n) {
        u32 want = std::min(n - done, piece());
        Ref<OutMsg> m = request(BLOCKDEV_READ, 12);
        u64 at = lba == IDENTIFY_LBA ? lba : lba + done;
        m->write(&at, 8);
        m->write(&want, 4);
        Ref<InMsg> r = ask(m);
        if (!r) break;
        u32 unit = lba == IDENTIFY_LBA ? 512 : bsize;
        u32 got = std::min({r->word(), want, r->size() / unit});
        if (got == 0) break;
        r->read(out + u64(done) * bsize, got * unit);
        done += got;
        if (got < want) break;
    }
    return done;
}

u32 ChannelBlockDev::write(u64 lba, u32 n, const void* buffer) {
    const u8* in = static_cast<const u8*>(buffer);
    u32 done = 0;
    while (done < n) {
        u32 want = std::min(n - done, piece());
        Ref<OutMsg> m = request(BLOCKDEV_WRITE, 12 + want * bsize);
        u64 at = lba + done;
        m->write(&at, 8);
        m->write(&want, 4);
        m->write(in + u64(done) * bsize, want * bsize);
        Ref<InMsg> r = ask(m);
        u32 got = r ? std::min(r->word(), want) : 0;
        done += got;
        if (got < want) break;
    }
    return done;
}

u32 ChannelBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) { return shared.read(*this, lba, n, byteOffset); }

u32 ChannelBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) { return shared.write(*this, lba, n, byteOffset); }
