#include "BlockDevServer.h"
#include <algorithm>
#include <vector>
#include "BlockDevProtocol.h"

namespace {

struct AcceptAll : ConMan {
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
};

struct Session {
    Ref<BlockDev> dev;
    Ref<PMem> shared;
    std::vector<u8> buffer;

    // Blocks of [lba, lba + n) that lie on the medium.
    u32 clamp(u64 lba, u32 n) {
        u64 total = dev->blockCount();
        return lba >= total ? 0 : u32(std::min<u64>(n, total - lba));
    }

    void answer(const Ref<InMsg>& m, const Ref<OutMsg>& r) {
        u64 lba = 0;
        u32 n = 0, value = 0, offset = 0;
        u32 bs = dev->blockSize();
        u32 piece = std::max<u32>(1, BLOCKDEV_PIECE_BYTES / bs);
        switch (m->word()) {
        case BLOCKDEV_BLOCK_COUNT: {
            u64 c = dev->blockCount();
            r->write(&c, 8);
            r->setWord(1);
            break;
        }
        case BLOCKDEV_BLOCK_SIZE:
            r->setWord(bs);
            break;
        case BLOCKDEV_READ: {
            m->read(&lba, 8);
            m->read(&n, 4);
            u32 done = 0;
            if (lba == BlockDev::IDENTIFY_LBA) {
                buffer.assign(512, 0);
                done = n && dev->read(lba, 1, buffer.data()) == 1 ? 1 : 0;
                if (done) r->write(buffer.data(), 512);
            } else {
                // One reply carries at most 16 pieces (a message's payload bound).
                for (n = std::min(clamp(lba, n), 16 * piece); done < n;) {
                    u32 want = std::min(piece, n - done);
                    buffer.resize(size_t(want) * bs);
                    u32 got = dev->read(lba + done, want, buffer.data());
                    r->write(buffer.data(), std::min(got, want) * bs);
                    done += std::min(got, want);
                    if (got < want) break;
                }
            }
            r->setWord(done);
            break;
        }
        case BLOCKDEV_WRITE: {
            m->read(&lba, 8);
            m->read(&n, 4);
            u32 done = 0;
            for (n = clamp(lba, n); done < n;) {
                u32 want = std::min(piece, n - done);
                buffer.resize(size_t(want) * bs);
                u32 carried = m->read(buffer.data(), want * bs) / bs;  // only whole blocks that came along
                u32 got = carried ? dev->write(lba + done, carried, buffer.data()) : 0;
                done += std::min(got, carried);
                if (got < want) break;
            }
            r->setWord(done);
            break;
        }
        case BLOCKDEV_DEVICE_INFO:
            for (const Ref<String>& t : {dev->controller(), dev->channel(), dev->device(), dev->lun(), dev->name(),
                                         dev->serial(), dev->vendor(), dev->firmware()})
                r->write(t ? t : String::create("N/A"));
            r->setWord(1);
            break;
        case BLOCKDEV_ATTACH_SHARED:
            m->read(&value, 4);
            shared = PMem::open(value);
            r->setWord(shared ? 1 : 0);
            break;
        case BLOCKDEV_READ_SHARED:
        case BLOCKDEV_WRITE_SHARED: {
            m->read(&lba, 8);
            m->read(&n, 4);
            m->read(&offset, 4);
            u64 bytes = u64(n) * bs;
            // The whole transfer lies in the attached buffer, not only its length.
            if (!shared || offset > shared->size() || bytes > shared->size() - offset) {
                r->setWord(0);
                break;
            }
            n = clamp(lba, n);
            u8* at = shared->data() + offset;
            r->setWord(n == 0 ? 0
                       : m->word() == BLOCKDEV_READ_SHARED ? dev->read(lba, n, at)
                                                           : dev->write(lba, n, at));
            break;
        }
        case BLOCKDEV_GET_FLAGS:
            r->setWord(dev->getFlags());
            break;
        case BLOCKDEV_SET_FLAGS:
            m->read(&value, 4);
            r->setWord(dev->setFlags(value));
            break;
        case BLOCKDEV_FLAG_MASK:
            r->setWord(dev->flagMask());
            break;
        case BLOCKDEV_MAX_TRANSFER:
            r->setWord(dev->maxTransfer());
            break;
        case BLOCKDEV_MEDIUM_PRESENT:
            r->setWord(dev->mediumPresent());
            break;
        default:
            break;  // no payload
        }
    }
};

}  // namespace

Ref<BlockDevServer> BlockDevServer::create(const Ref<BlockDev>& device, const Ref<String>& name) {
    if (!device || device->blockSize() == 0) return nullptr;
    Ref<Chn> chn = Chn::create(makeRef<AcceptAll>(), name);
    if (!chn) return nullptr;
    Ref<BlockDevServer> s(new BlockDevServer());
    s->channel = chn;
    s->worker = Thd::create(
        [chn, device] {
            Session session{device, nullptr, {}};
            for (Ref<InMsg> m = chn->receive(); m; m = chn->receive()) {
                Ref<OutMsg> r = OutMsg::create(u32(session.buffer.size()));
                session.answer(m, r);
                m->reply(r);
            }
        },
        16);
    return s->worker ? s : nullptr;
}

void BlockDevServer::close() {
    if (channel) channel->close();
}

BlockDevServer::~BlockDevServer() {
    close();
    if (worker) worker->join();
}
