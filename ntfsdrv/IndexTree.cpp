#include "IndexTree.h"
#include <string>
#include "Fixups.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"
#include "platform/textio/StdIO.h"

static constexpr u32 MAX_DEPTH = 64;
static constexpr u32 MAX_CACHED_BLOCKS = 256;
static constexpr u32 INDX_MAGIC = 0x58444E49;

// Upper case of a name unit as the file-name collation sees it, for the
// units that the driver's names can hold.
static u16 upcase(u16 u) {
    if (u >= 'a' && u <= 'z') return u16(u - 32);
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u16(u - 32);
    if (u == 0xFF) return 0x178;
    if (u == 0xB5) return 0x39C;
    return u;
}

// Negative when a sorts before b in the index.
static int collate(const std::vector<u16>& a, const std::vector<u16>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        u16 x = upcase(a[i]), y = upcase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

Ref<IndexTree> IndexTree::create(const AttrView& rootAttr, const Ref<AttrStream>& allocation,
                                 const VolumeContext& context) {
    if (!rootAttr.valid() || rootAttr.nonResident() || rootAttr.valueLength() < 0x20 + 16) {
        ntfsLog().str("damaged index root").endl();
        return nullptr;
    }
    Ref<IndexTree> t(new IndexTree());
    t->context = context;
    t->root.assign(rootAttr.value(), rootAttr.value() + rootAttr.valueLength());
    t->allocation = allocation;
    t->indexBlockSize = getLE32(&t->root[8]);
    u32 bs = t->indexBlockSize;
    u32 cs = context.clusterSize();
    if (allocation && (bs < 512 || bs > 65536 || (bs & (bs - 1)))) {
        ntfsLog().str("index block size ").num(bs).str(" refused").endl();
        t->allocation = nullptr;
    }
    t->unit = cs <= bs ? cs : 512;
    Node n;
    if (!t->rootNode(n)) {
        ntfsLog().str("damaged index root header").endl();
        return nullptr;
    }
    return t;
}

bool IndexTree::rootNode(Node& node) const {
    u32 header = 0x10;
    u32 first = getLE32(&root[header]);
    u32 total = getLE32(&root[header + 4]);
    if (u64(header) + total > root.size() || first > total || first < 16) return false;
    node.base = root.data();
    node.start = header + first;
    node.end = header + total;
    return true;
}

const std::vector<u8>* IndexTree::loadBlock(u64 vcn) {
    auto it = blocks.find(vcn);
    if (it != blocks.end()) return &it->second;
    if (!allocation || unit == 0 || vcn > ~u64(0) / unit) return nullptr;
    std::vector<u8> b(indexBlockSize);
    u64 at = blockOffset(vcn);
    if (allocation->read(at, indexBlockSize, b.data()) != indexBlockSize) {
        ntfsLog().str("index block ").num(vcn).str(" cannot be read").endl();
        return nullptr;
    }
    if (getLE32(b.data()) != INDX_MAGIC || !applyFixups(b.data(), indexBlockSize) || getLE64(&b[0x10]) != vcn) {
        ntfsLog().str("index block ").num(vcn).str(" is damaged").endl();
        return nullptr;
    }
    if (blocks.size() >= MAX_CACHED_BLOCKS) blocks.clear();
    return &(blocks[vcn] = std::move(b));
}

bool IndexTree::blockNode(u64 vcn, Node& node) {
    const std::vector<u8>* b = loadBlock(vcn);
    if (!b) return false;
    u32 header = 0x18;
    u32 first = getLE32(&(*b)[header]);
    u32 total = getLE32(&(*b)[header + 4]);
    if (u64(header) + total > b->size() || first > total || first < 16) {
        ntfsLog().str("index block ").num(vcn).str(" has a damaged header").endl();
        return false;
    }
    node.base = b->data();
    node.start = header + first;
    node.end = header + total;
    return true;
}

bool IndexTree::entries(const Node& node, std::vector<Entry>& out) const {
    u32 pos = node.start;
    while (pos + 16 <= node.end) {
        const u8* e = node.base + pos;
        u32 len = getLE16(e + 8);
        u32 keyLen = getLE16(e + 10);
        u32 flags = getLE16(e + 12);
        if (len == 0) {
            StdIO::out()->str("this should not happen").endl();
            return false;
        }
        if (len < 16 || len % 8 || len > node.end - pos || ((flags & 1) && len < 24)) {
            ntfsLog().str("damaged index entry at offset ").num(pos).endl();
            return false;
        }
        Entry x;
        x.flags = flags;
        if (flags & 1) x.subnode = getLE64(e + len - 8);
        if (!(flags & 2)) {
            u32 room = len - 16 - ((flags & 1) ? 8 : 0);
            const u8* k = e + 16;
            if (keyLen < 0x42 || keyLen > room || 0x42u + 2u * k[0x40] > keyLen) {
                ntfsLog().str("damaged index key at offset ").num(pos).endl();
                return false;
            }
            IndexEntryInfo& i = x.info;
            u64 ref = getLE64(e);
            i.record = u32(ref);
            i.sequence = u16(ref >> 48);
            u64 parent = getLE64(k);
            i.parentRecord = u32(parent);
            i.parentSequence = u16(parent >> 48);
            i.creationTime = getLE64(k + 0x08);
            i.modificationTime = getLE64(k + 0x10);
            i.mftChangeTime = getLE64(k + 0x18);
            i.accessTime = getLE64(k + 0x20);
            i.allocatedSize = getLE64(k + 0x28);
            i.dataSize = getLE64(k + 0x30);
            i.flags = getLE32(k + 0x38);
            i.reparse = getLE32(k + 0x3C);
            i.nameSpace = k[0x41];
            std::string text;
            for (u32 c = 0; c < k[0x40]; c++) {
                u16 unit = getLE16(k + 0x42 + 2 * c);
                i.units.push_back(unit);
                text.push_back(char(u8(unit)));
            }
            i.name = String::create(text);
            // A reference beyond 32 bits names no record the driver can reach.
            if ((ref & 0xFFFF00000000ull) != 0) i.record = 0;
            x.hasKey = true;
        }
        out.push_back(std::move(x));
        if (flags & 2) return true;
        pos += len;
    }
    ntfsLog().str("index node without end entry").endl();
    return false;
}

bool IndexTree::lookup(const Ref<String>& name, IndexEntryInfo& out) {
    if (!name) return false;
    std::vector<u16> wanted;
    for (u32 i = 0; i < name->length(); i++) wanted.push_back(u8(name->charAt(i)));
    Node node;
    if (!rootNode(node)) return false;
    std::set<u64> seen;
    for (u32 depth = 0; depth < MAX_DEPTH; depth++) {
        std::vector<Entry> list;
        if (!entries(node, list) && list.empty()) return false;
        const Entry* down = nullptr;
        for (const Entry& e : list) {
            if (e.hasKey && e.info.name->equals(name)) {
                out = e.info;
                return true;
            }
            if (e.hasKey && collate(e.info.units, wanted) < 0) continue;
            down = &e;
            break;
        }
        if (!down || !(down->flags & 1)) return false;
        if (!seen.insert(down->subnode).second) {
            ntfsLog().str("index loop at block ").num(down->subnode).endl();
            return false;
        }
        if (!blockNode(down->subnode, node)) return false;
    }
    ntfsLog().str("index deeper than ").num(MAX_DEPTH).str(" levels").endl();
    return false;
}

bool IndexTree::listNode(const Node& node, u32 depth, std::set<u64>& seen, std::vector<IndexEntryInfo>& out) {
    if (depth >= MAX_DEPTH) {
        ntfsLog().str("index deeper than ").num(MAX_DEPTH).str(" levels").endl();
        return false;
    }
    std::vector<Entry> list;
    bool sound = entries(node, list);
    for (const Entry& e : list) {
        if (e.flags & 1) {
            Node sub;
            if (!seen.insert(e.subnode).second) {
                ntfsLog().str("index loop at block ").num(e.subnode).endl();
                sound = false;
            } else if (!blockNode(e.subnode, sub)) {
                sound = false;
            } else if (!listNode(sub, depth + 1, seen, out)) {
                sound = false;
            }
        }
        if (e.hasKey && e.info.record > 23 && e.info.nameSpace != 2) out.push_back(e.info);
    }
    return sound;
}

void IndexTree::buildListing() {
    if (listed) return;
    listed = true;
    listing.clear();
    Node node;
    std::set<u64> seen;
    if (rootNode(node)) listNode(node, 0, seen, listing);
}

u64 IndexTree::entryCount() {
    buildListing();
    return listing.size();
}

bool IndexTree::entryAt(u64 i, IndexEntryInfo& out) {
    buildListing();
    if (i >= listing.size()) return false;
    out = listing[i];
    return true;
}
