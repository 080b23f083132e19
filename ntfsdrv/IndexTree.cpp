/*
 * Reads and changes a directory's B-tree of names, whose top node lies in the root attribute and
 * whose other nodes are blocks of the allocation stream. Lookups and listings walk raw nodes
 * through entries(), while changes parse a node into an ENode, edit it and serialize it again.
 * Changed blocks collect in the cache and in dirty until flushBlocks() writes them; the caller
 * fetches the new root from rootAttribute(). After a successful insert() or remove() the change is
 * still open and has to end in commit() or rollback().
 */
#include "IndexTree.h"
#include <string>
#include "NtfsBootSector.h"
#include "RecordHeader.h"
#include "NtfsLog.h"
#include "UpcaseTable.h"
#include "platform/system/Mem.h"

static constexpr u32 MAX_DEPTH = 64;
static constexpr u32 MAX_CACHED_BLOCKS = 256;

// Copies the value into root and the bytes before it into rootHead, the two parts that
// rootAttribute() joins again. A refused block size drops just the allocation: names held in the
// root can still be found, while loadBlock() fails for sub-nodes.
Ref<IndexTree> IndexTree::create(const AttrView& rootAttr, const Ref<AttrStream>& allocation,
                                 const VolumeContext& context) {
    if (!rootAttr.valid() || rootAttr.nonResident() || rootAttr.valueLength() < 0x20 + 16) {
        ntfsLog().str("damaged index root").endl();
        return nullptr;
    }
    if (!context.upcase) {
        ntfsLog().str("no $UpCase to order the index by").endl();
        return nullptr;
    }
    Ref<IndexTree> t(new IndexTree());
    t->context = context;
    t->root.assign(rootAttr.value(), rootAttr.value() + rootAttr.valueLength());
    t->rootHead.assign(rootAttr.p, rootAttr.p + rootAttr.header.valueOffset);
    t->allocation = allocation;
    t->indexBlockSize = getLE32(&t->root[8]);
    u32 bs = t->indexBlockSize;
    u32 cs = context.clusterSize();
    if (allocation && (bs < 512 || bs > 65536 || (bs & (bs - 1)))) {
        ntfsLog().str("index block size ").num(bs).str(" refused").endl();
        t->allocation = nullptr;
    }
    // Block numbers count clusters, or 512-byte units when a cluster is larger than a block. With
    // 4096-byte blocks and 8192-byte clusters the blocks are therefore numbered 0, 8, 16.
    t->unit = cs <= bs ? cs : 512;
    Node n;
    if (!t->rootNode(n)) {
        ntfsLog().str("damaged index root header").endl();
        return nullptr;
    }
    return t;
}

// The offsets in a node header count from that header, which lies behind the root's first 16
// bytes; a first offset below 16 would point into the header itself. The node points into root and
// goes stale when storeRoot() changes it.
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
    // The division keeps vcn times unit within 64 bits.
    if (!allocation || unit == 0 || vcn > ~u64(0) / unit) return nullptr;
    std::vector<u8> b(indexBlockSize);
    u64 at = blockOffset(vcn);
    if (allocation->read(at, indexBlockSize, b.data()) != indexBlockSize) {
        ntfsLog().str("index block ").num(vcn).str(" cannot be read").endl();
        return nullptr;
    }
    // The cache holds blocks with their real words back at the stride ends. Comparing the stored
    // number with the requested one catches a sound block that lies in the wrong place.
    if (getLE32(b.data()) != IndexBlockHeader::INDX_MAGIC || !applyFixups(b.data(), indexBlockSize) ||
        getLE64(&b[IndexBlockHeader::VCN]) != vcn) {
        ntfsLog().str("index block ").num(vcn).str(" is damaged").endl();
        return nullptr;
    }
    // Clearing ends the life of pointers returned earlier, so callers copy a node's entries before
    // they load another block. Dirty blocks exist nowhere but here, so while there are any the
    // cache may grow past its limit.
    if (blocks.size() >= MAX_CACHED_BLOCKS && dirty.empty()) blocks.clear();
    return &(blocks[vcn] = std::move(b));
}

bool IndexTree::blockNode(u64 vcn, Node& node) {
    const std::vector<u8>* b = loadBlock(vcn);
    if (!b) return false;
    u32 header = IndexBlockHeader::INDEX_HEADER;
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

// Entries are appended as they pass the checks, so after a failure out still holds those in front
// of the damage. Both gatherEqual() and listNode() go on with them. A node is sound only if the
// walk reaches an entry with flag 2, the end entry.
bool IndexTree::entries(const Node& node, std::vector<Entry>& out) const {
    u32 pos = node.start;
    while (pos + 16 <= node.end) {
        const u8* e = node.base + pos;
        u32 len = getLE16(e + 8);
        u32 keyLen = getLE16(e + 10);
        u32 flags = getLE16(e + 12);
        if (len == 0) {
            ntfsLog().str("index entry of length 0 at offset ").num(pos).endl();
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
            // The key may not reach into the sub-node number, which takes the last 8 bytes. An
            // entry of 96 bytes with a sub-node leaves 96 - 16 - 8 = 72 bytes, just enough for a
            // name of three units (66 + 6).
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
            i.units = unitsAt(k + 0x42, k[0x40]);
            i.name = stringOfUnits(i.units);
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
    NameUnits wanted;
    if (!unitsOfString(name, wanted)) return false;
    Node node;
    if (!rootNode(node)) return false;
    std::vector<IndexEntryInfo> found;
    std::set<u64> seen;
    gatherEqual(node, wanted, 0, seen, found);
    // The name itself first; else the one item whose name differs only in case.
    const IndexEntryInfo* caseless = nullptr;
    for (const IndexEntryInfo& f : found) {
        if (f.units == wanted) {
            out = f;
            return true;
        }
        if (caseless && caseless->record != f.record) {
            ntfsLog().str("names that differ only in case name different items: none is taken").endl();
            return false;
        }
        // When one record has several matching entries, one outside name space 2, that of the
        // short DOS names, is preferred.
        if (!caseless || (caseless->nameSpace == 2 && f.nameSpace != 2)) caseless = &f;
    }
    if (!caseless) return false;
    out = *caseless;
    return true;
}

bool IndexTree::holdsIgnoringCase(const Ref<String>& name) {
    NameUnits wanted;
    Node node;
    if (!unitsOfString(name, wanted) || !rootNode(node)) return false;
    std::vector<IndexEntryInfo> found;
    std::set<u64> seen;
    gatherEqual(node, wanted, 0, seen, found);
    return !found.empty();
}

// The keys equal to the name but for case lie next to each other in key
// order: only the sub-nodes between their neighbours are searched.
void IndexTree::gatherEqual(const Node& node, const NameUnits& wanted, u32 depth, std::set<u64>& seen,
                            std::vector<IndexEntryInfo>& out) {
    if (depth >= MAX_DEPTH) {
        ntfsLog().str("index deeper than ").num(MAX_DEPTH).str(" levels").endl();
        return;
    }
    std::vector<Entry> list;
    entries(node, list);
    const UpcaseTable& up = *context.upcase;
    bool afterPrevious = true;
    for (const Entry& e : list) {
        // The end entry has no key and counts as greater than the name, so its sub-node is
        // searched when no key before it was greater. For "b" among a, B, c the walk skips the
        // sub-node of a, searches those of B and c, and stops at c.
        int c = e.hasKey ? up.collateIgnoringCase(e.info.units, wanted) : 1;
        if ((e.flags & 1) && afterPrevious && c >= 0) {
            Node sub;
            // A block number met twice means that the tree leads back into itself; without the
            // set, damaged links could repeat the same blocks down to the depth limit.
            if (!seen.insert(e.subnode).second) ntfsLog().str("index loop at block ").num(e.subnode).endl();
            else if (blockNode(e.subnode, sub)) gatherEqual(sub, wanted, depth + 1, seen, out);
        }
        if (c > 0) return;
        if (c == 0) out.push_back(e.info);
        afterPrevious = c <= 0;
    }
}

// Visiting a sub-node before the key that follows it gives the names in key order. Damage makes
// the result false but does not end the walk, so the names that can still be reached are listed.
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
        // Records up to 23 are kept for the file system's own files. This also drops references
        // beyond 32 bits, whose record entries() set to 0. A short DOS name would show its item a
        // second time beside the long name.
        if (e.hasKey && e.info.record > 23 && e.info.nameSpace != 2) {
            if (e.info.name) out.push_back(e.info);
            else ntfsLog().str("record ").num(e.info.record).str(": a name with a lone surrogate is not listed").endl();
        }
    }
    return sound;
}

// The flag is set before the walk, so a damaged index is not walked again for each call; its
// partial listing stays until storeRoot(), storeBlock() or rollback() clears the flag.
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

// ---- changes: insertion, splits, removal ----

static std::vector<u16> keyUnits(const std::vector<u8>& e) {
    std::vector<u16> u;
    const u8* k = e.data() + 16;
    for (u32 i = 0; i < k[0x40]; i++) u.push_back(getLE16(k + 0x42 + 2 * i));
    return u;
}

// The entry's units; from its name when it has none.
static NameUnits infoUnits(const IndexEntryInfo& i) {
    NameUnits u = i.units;
    if (u.empty()) unitsOfString(i.name, u);
    return u;
}

// The four times and the two sizes of a $FILE_NAME value.
static void putFileNameTimesAndSizes(u8* v, const IndexEntryInfo& i) {
    putLE64(v + 0x08, i.creationTime);
    putLE64(v + 0x10, i.modificationTime);
    putLE64(v + 0x18, i.mftChangeTime);
    putLE64(v + 0x20, i.accessTime);
    putLE64(v + 0x28, i.allocatedSize);
    putLE64(v + 0x30, i.dataSize);
}

// Bytes 4 and 5 and the four at 0x3C are not written, so they keep what the caller's buffer holds.
// In buildEntry() that is zero, and the reparse value is added there.
void putFileNameValue(u8* v, const IndexEntryInfo& i, const NameUnits& units) {
    putLE32(v, i.parentRecord);
    putLE16(v + 6, i.parentSequence);
    putFileNameTimesAndSizes(v, i);
    putLE32(v + 0x38, i.flags);
    v[0x40] = u8(units.size());
    v[0x41] = i.nameSpace;
    putUnits(v + 0x42, units);
}

static std::vector<u8> buildEntry(const IndexEntryInfo& i) {
    NameUnits units = infoUnits(i);
    u32 n = u32(std::min<size_t>(units.size(), MAX_NAME_UNITS));
    units.resize(n);
    // 16 bytes of entry header and 66 of fixed key fields come before the name, and the sum is
    // rounded up to 8. A name of 5 units gives 82 + 10 = 92, hence 96 bytes, with a key length of
    // 76.
    u32 len = (82 + 2 * n + 7) & ~7u;
    std::vector<u8> e(len, 0);
    putLE32(&e[0], i.record);
    putLE16(&e[6], i.sequence);
    putLE16(&e[8], u16(len));
    putLE16(&e[10], u16(66 + 2 * n));
    u8* k = &e[16];
    putFileNameValue(k, i, units);
    putLE32(k + 0x3C, i.reparse);
    return e;
}

// A size below 2048 or one that is not a power of two gives way to 4096.
static u32 indexBlockBytes(const VolumeContext& vc) {
    u32 bs = NtfsBootSector::recordBytes(vc.clustersPerIndexRecord, vc.clusterSize());
    return (bs >= 2048 && !(bs & (bs - 1))) ? bs : 4096;
}

// Starts without allocation and bitmap; ensureLarge() makes them when the first block is needed,
// and refuses as long as rec is not set.
Ref<IndexTree> IndexTree::createEmpty(const VolumeContext& context, u16 rootId) {
    Ref<IndexTree> t(new IndexTree());
    t->context = context;
    u32 bs = indexBlockBytes(context);
    u32 cs = context.clusterSize();
    t->indexBlockSize = bs;
    t->unit = cs <= bs ? cs : 512;
    // 16 bytes of root header, 16 of node header and a 16-byte end entry. The node's sizes count
    // from its own header, hence 32 and not 48.
    t->root.assign(48, 0);
    putLE32(&t->root[0], 0x30);
    putLE32(&t->root[4], 1);
    putLE32(&t->root[8], bs);
    t->root[12] = u8(cs <= bs ? bs / cs : bs / 512);
    putLE32(&t->root[16], 16);
    putLE32(&t->root[20], 32);
    putLE32(&t->root[24], 32);
    putLE16(&t->root[32 + 8], 16);
    putLE16(&t->root[32 + 12], 2);
    // The header and its name "$I30"; rootAttribute() puts the value behind.
    t->rootHead = AttributeHeader::makeResident(ATTR_INDEX_ROOT, "$I30", rootId, 32, 0);
    t->listed = false;
    return t;
}

// The attribute's length includes the padding to 8 bytes, the value length does not.
std::vector<u8> IndexTree::rootAttribute() const {
    std::vector<u8> a = rootHead;
    a.insert(a.end(), root.begin(), root.end());
    a.resize((a.size() + 7) & ~size_t(7), 0);
    putLE32(&a[AttributeHeader::LENGTH], u32(a.size()));
    putLE32(&a[AttributeHeader::VALUE_LENGTH], u32(root.size()));
    return a;
}

// Separates keys from sub-node numbers: a key loses its trailing number, its length is reduced to
// match and its flags are cleared, so it can move between leaves and inner nodes unchanged. An
// inner node must have one child more than it has keys, a leaf none; nodes that mix both kinds of
// entry fail this count.
bool IndexTree::parseNode(const Node& n, ENode& out) const {
    out = ENode();
    u32 pos = n.start;
    while (pos + 16 <= n.end) {
        const u8* e = n.base + pos;
        u32 len = getLE16(e + 8), flags = getLE16(e + 12);
        if (len < 16 || len % 8 || len > n.end - pos || ((flags & 1) && len < 24)) return false;
        if (flags & 1) out.child.push_back(getLE64(e + len - 8));
        if (flags & 2) {
            out.large = flags & 1;
            return out.large ? out.child.size() == out.keys.size() + 1 : out.child.empty();
        }
        u32 keyLen = getLE16(e + 10);
        u32 raw = len - ((flags & 1) ? 8 : 0);
        if (keyLen < 0x42 || 16 + keyLen > raw || 0x42u + 2u * e[16 + 0x40] > keyLen) return false;
        std::vector<u8> k(e, e + raw);
        putLE16(&k[8], u16(raw));
        putLE16(&k[12], 0);
        out.keys.push_back(std::move(k));
        pos += len;
    }
    return false;
}

// Has to agree with the length serialize() produces, since the checks against block and root
// capacity rely on it. Each key of an inner node grows by 8 bytes for its child, and the end entry
// from 16 to 24.
u32 IndexTree::nodeSize(const ENode& n) const {
    u32 s = n.large ? 24 : 16;
    for (const auto& k : n.keys) s += u32(k.size()) + (n.large ? 8 : 0);
    return s;
}

// Child i goes into the entry of key i and leads to the smaller names; the last child goes into
// the end entry and leads to the names above every key.
std::vector<u8> IndexTree::serialize(const ENode& n) const {
    std::vector<u8> out;
    for (size_t i = 0; i < n.keys.size(); i++) {
        std::vector<u8> k = n.keys[i];
        if (n.large) {
            k.resize(k.size() + 8, 0);
            putLE64(&k[k.size() - 8], n.child[i]);
            putLE16(&k[12], 1);
        }
        putLE16(&k[8], u16(k.size()));
        out.insert(out.end(), k.begin(), k.end());
    }
    std::vector<u8> end(n.large ? 24 : 16, 0);
    putLE16(&end[8], u16(end.size()));
    putLE16(&end[12], n.large ? 3 : 2);
    if (n.large) putLE64(&end[16], n.child.back());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// The update sequence array needs one word per stride and one for the sequence number itself; the
// entries begin behind it at the next multiple of 8.
u32 IndexTree::blockEntriesOffset() const {
    return (IndexBlockHeader::USA + 2 * (indexBlockSize / RecordHeader::STRIDE + 1) + 7) & ~7u;
}

// The result is a copy, so it stays good when the cache is changed or cleared, and an edit reaches
// the cache only through storeBlock().
bool IndexTree::loadENode(u64 vcn, ENode& out) {
    Node n;
    if (!blockNode(vcn, n)) {
        const std::vector<u8>* b = loadBlock(vcn);
        ntfsLog()
            .str("index block ")
            .num(vcn)
            .str(" is not an index block: it starts with 0x")
            .hex()
            .num(b ? getLE32(b->data()) : 0)
            .dec()
            .endl();
        return false;
    }
    if (!parseNode(n, out)) {
        ntfsLog().str("index block ").num(vcn).str(" holds damaged entries").endl();
        return false;
    }
    return true;
}

// The first 16 bytes of root are kept and the node header is rebuilt with no spare room. Nodes
// obtained from rootNode() before this call must not be used after it.
void IndexTree::storeRoot(const ENode& n) {
    std::vector<u8> e = serialize(n);
    root.resize(32);
    putLE32(&root[16], 16);
    putLE32(&root[20], u32(16 + e.size()));
    putLE32(&root[24], u32(16 + e.size()));
    root[28] = n.large ? 1 : 0;
    root.insert(root.end(), e.begin(), e.end());
    listed = false;
}

// Builds the block in its unprotected form; flushBlocks() fills the update sequence array on the
// way out. The caller has to see to it that nodeSize(n) is within blockCapacity(), as the entries
// are copied at the length they have.
void IndexTree::storeBlock(u64 vcn, const ENode& n) {
    std::vector<u8> b(indexBlockSize, 0);
    u32 count = indexBlockSize / RecordHeader::STRIDE + 1;
    auto it = blocks.find(vcn);
    // The update sequence number goes on from the block's last one.
    u16 usn = it != blocks.end() ? getLE16(&it->second[IndexBlockHeader::USA]) : 0;
    putLE32(&b[RecordHeader::MAGIC], IndexBlockHeader::INDX_MAGIC);
    putLE16(&b[RecordHeader::USA_OFFSET], IndexBlockHeader::USA);
    putLE16(&b[RecordHeader::USA_COUNT], u16(count));
    putLE64(&b[IndexBlockHeader::VCN], vcn);
    u32 off = blockEntriesOffset();
    std::vector<u8> e = serialize(n);
    const u32 h = IndexBlockHeader::INDEX_HEADER;
    putLE32(&b[h], off - h);
    putLE32(&b[h + 4], u32(off - h + e.size()));
    putLE32(&b[h + 8], indexBlockSize - h);
    b[IndexBlockHeader::NODE_FLAGS] = n.large ? 1 : 0;
    putLE16(&b[IndexBlockHeader::USA], usn);
    Mem::copy(e.data(), &b[off], e.size());
    blocks[vcn] = std::move(b);
    dirty.insert(vcn);
    listed = false;
}

bool IndexTree::ensureLarge() {
    // The two streams belong together: an index that has just one of them is not extended.
    if (allocation && bitmap) return true;
    if (!rec || allocation || bitmap) return false;
    Ref<AttrStream> a = AttrStream::createNew(ATTR_INDEX_ALLOCATION, "$I30", context);
    Ref<AttrStream> b = AttrStream::createNew(ATTR_BITMAP, "$I30", context);
    a->setId(rec->takeAttrId());
    b->setId(rec->takeAttrId());
    // Opened here because beginChange() ran before the stream existed. On success it stays open,
    // to be closed by the commit() or rollback() of the whole change.
    a->begin();
    if (!a->makeNonResident() || b->setSize(8, false) != 8) {
        a->rollback();
        return false;
    }
    allocation = a;
    bitmap = BitmapAttr::create(b, 0);
    return true;
}

// Takes the first free bit, extends the allocation if the block lies behind its end, and marks the
// bit last, so that a failed extension leaves no bit set for a block that is not there.
bool IndexTree::allocBlock(u64& vcn) {
    if (!ensureLarge()) return false;
    u64 bit = bitmap->findFreeBit();
    if (bit == ~u64(0) || bit > (u64(1) << 32)) return false;
    u64 end = (bit + 1) * indexBlockSize;
    if (allocation->dataSize() < end && allocation->setSize(end, false) != end) return false;
    if (!bitmap->setBit(bit)) return false;
    // The bitmap counts blocks, the tree counts units. With 4096-byte blocks, bit 3 is number 3
    // for a unit of 4096 and number 24 for a unit of 512.
    vcn = bit * indexBlockSize / unit;
    blocks.erase(vcn);
    return true;
}

// Called by a removal only (fixChild, from remRec and takeMax), when a name
// taken out of a directory leaves an index block with no names: a block with
// one sub-node left hands it to its parent, an empty leaf goes altogether.
void IndexTree::freeBlock(u64 vcn) {
    if (bitmap) bitmap->clearBit(vcn * unit / indexBlockSize);
    // Left empty rather than as it was: tools that read every block would
    // take its old entries for live ones.
    storeBlock(vcn, ENode());
}

// Gives the position of the first key that is not below the name, which is also the index of the
// child to search for it; past the last key that is the end entry's child. With no keys the loop
// leaves *equal untouched, so callers set it to false first.
u32 IndexTree::keyPosition(const ENode& node, const std::vector<u16>& units, bool* equal) const {
    u32 i = 0;
    while (i < node.keys.size()) {
        int c = context.upcase->collate(units, keyUnits(node.keys[i]));
        *equal = c == 0;
        if (c <= 0) break;
        i++;
    }
    return i;
}

// The node passed in is changed in memory only, and storing it is up to the caller: the level
// above for a block, insertRaw() for the root. A name already present makes the insertion fail.
bool IndexTree::insRec(ENode& node, const std::vector<u8>& key, u32 depth) {
    if (depth >= MAX_DEPTH) return false;
    bool equal = false;
    u32 i = keyPosition(node, keyUnits(key), &equal);
    if (equal) return false;
    if (!node.large) {
        node.keys.insert(node.keys.begin() + i, key);
        return true;
    }
    u64 cv = node.child[i];
    ENode cn;
    if (!loadENode(cv, cn) || !insRec(cn, key, depth + 1)) return false;
    if (nodeSize(cn) <= blockCapacity()) {
        storeBlock(cv, cn);
        return true;
    }
    return splitChild(node, i, cn);
}

// Returns the index of the key that goes into neither half and has to move up between them. For a
// leaf with five keys of 96 bytes the total is 496 and half of it 248: two keys (192) go left, a
// third would make 288, so key 2 moves up and two go right.
u32 IndexTree::divide(const ENode& n, ENode& left, ENode& right) const {
    u32 total = nodeSize(n), acc = 0, m = 0;
    while (m + 1 < n.keys.size() && acc + n.keys[m].size() < total / 2) acc += u32(n.keys[m++].size());
    left.large = right.large = n.large;
    left.keys.assign(n.keys.begin(), n.keys.begin() + m);
    right.keys.assign(n.keys.begin() + m + 1, n.keys.end());
    if (n.large) {
        left.child.assign(n.child.begin(), n.child.begin() + m + 1);
        right.child.assign(n.child.begin() + m + 1, n.child.end());
    }
    return m;
}

bool IndexTree::splitChild(ENode& node, u32 i, ENode& cn) {
    u64 cv = node.child[i];
    // Each half holds at most half a block and one entry.
    ENode left, right;
    u32 m = divide(cn, left, right);
    u64 rv;
    // The sizes are checked and the new block is taken before anything is stored, so a refusal
    // leaves the old block as it was.
    if (nodeSize(left) > blockCapacity() || nodeSize(right) > blockCapacity() || !allocBlock(rv)) return false;
    storeBlock(cv, left);
    storeBlock(rv, right);
    // The left half keeps the old block and so stays child i. The middle key becomes key i, and
    // the new block, with the greater names, must follow it as child i + 1.
    node.keys.insert(node.keys.begin() + i, cn.keys[m]);
    node.child.insert(node.child.begin() + i + 1, rv);
    return true;
}

// The root's entries move down into a block of their own (two when they
// do not fit one), leaving the root with one end entry above them.
bool IndexTree::lowerRoot(ENode& r, u32 maxEntries) {
    if (rec) ntfsLog().str("index root of record ").num(rec->number()).str(" moves into a block of its own").endl();
    u64 nb;
    // A later failure in here does not give this block back; the caller's rollback() does.
    if (!allocBlock(nb)) return false;
    ENode top;
    top.large = true;
    if (nodeSize(r) <= blockCapacity()) {
        storeBlock(nb, r);
        top.child.push_back(nb);
    } else {
        top.child.push_back(nb);
        // Divided at its middle key, which stays in the root.
        ENode left, right;
        u32 m = divide(r, left, right);
        u64 rv;
        if (!allocBlock(rv)) return false;
        storeBlock(nb, left);
        storeBlock(rv, right);
        top.keys.push_back(r.keys[m]);
        top.child.push_back(rv);
    }
    r = top;
    // Even the shortened root has to fit: 24 bytes with one child, and 8 bytes plus the key more
    // with two.
    return nodeSize(r) <= maxEntries;
}

// A failure can leave blocks already changed, so this must run between beginChange() and a
// possible rollback().
bool IndexTree::insertRaw(const std::vector<u8>& key, u32 rootLimit) {
    Node rn;
    ENode r;
    if (!rootNode(rn) || !parseNode(rn, r) || !insRec(r, key, 0)) return false;
    // The limit is for the whole attribute, so its header and the 32 bytes of root and node header
    // come off. With a 32-byte rootHead and a limit of 512, 448 bytes remain: four keys of 96 need
    // 400 and fit, a fifth makes 496 and sends the entries down into a block.
    u32 maxEntries = rootLimit > u32(rootHead.size()) + 32 ? rootLimit - u32(rootHead.size()) - 32 : 0;
    if (nodeSize(r) > maxEntries && !lowerRoot(r, maxEntries)) return false;
    storeRoot(r);
    return true;
}

// Keeps a single level of undo: a second call replaces the saved state, after which rollback() can
// no longer reach the first one. The whole block cache is copied, changed blocks of earlier
// changes included.
void IndexTree::beginChange() {
    savedRoot = root;
    savedBlocks = blocks;
    savedDirty = dirty;
    savedAllocation = allocation;
    savedBitmap = bitmap;
    if (allocation) allocation->begin();
    if (bitmap) bitmap->attrStream()->begin();
    pending.clear();
}

// Closes the change on the streams only. The dirty blocks stay in the cache until flushBlocks() is
// called.
void IndexTree::commit() {
    if (allocation) allocation->commit();
    if (bitmap) bitmap->attrStream()->commit();
}

void IndexTree::rollback() {
    if (allocation) allocation->rollback();
    if (bitmap) bitmap->attrStream()->rollback();
    // Must come before the saved members are put back, because after that the new stream can no
    // longer be reached through allocation.
    if (allocation && !savedAllocation) {
        // An allocation made by this change goes again, clusters and all.
        allocation->runList()->resize(0, false);
    }
    root = savedRoot;
    blocks = savedBlocks;
    dirty = savedDirty;
    allocation = savedAllocation;
    bitmap = savedBitmap;
    listed = false;
}

// On failure the tree is as it was before. On success nothing is committed yet, so the caller can
// still undo the insertion together with its other changes.
bool IndexTree::insert(const IndexEntryInfo& info, u32 rootLimit) {
    NameUnits units = infoUnits(info);
    if (units.empty() || units.size() > MAX_NAME_UNITS) return false;
    beginChange();
    if (!insertRaw(buildEntry(info), rootLimit)) {
        rollback();
        return false;
    }
    return true;
}

// Takes the greatest key below the node, following the last child down to a leaf. On the way back
// fixChild() stores or removes the blocks it passed; the node itself is left for the caller to
// store.
bool IndexTree::takeMax(ENode& node, u32 depth, std::vector<u8>& out) {
    if (depth >= MAX_DEPTH) return false;
    if (!node.large) {
        if (node.keys.empty()) return false;
        out = node.keys.back();
        node.keys.pop_back();
        return true;
    }
    u32 last = u32(node.child.size() - 1);
    ENode cn;
    if (!loadENode(node.child[last], cn) || !takeMax(cn, depth + 1, out)) return false;
    fixChild(node, last, cn);
    return true;
}

// Puts a child back after a key was taken from it. It may add a key to the parent, remove one or
// turn the parent into a leaf, so indexes into the parent do not hold across the call.
void IndexTree::fixChild(ENode& parent, u32 idx, ENode& cn) {
    u64 v = parent.child[idx];
    if (!cn.keys.empty()) {
        // A longer predecessor may overfill the block: it splits.
        if (nodeSize(cn) > blockCapacity()) {
            // There is no return value to carry the failure, so remove() looks at the flag and
            // rolls back.
            if (!splitChild(parent, idx, cn)) failed = true;
            return;
        }
        storeBlock(v, cn);
        return;
    }
    if (cn.large) {
        // A block left with one sub-node hands it to its parent.
        parent.child[idx] = cn.child[0];
        freeBlock(v);
        return;
    }
    freeBlock(v);
    // The parent's only child is gone, so it becomes an empty leaf. One level up, the same
    // function then finds it without keys and frees it too.
    if (parent.keys.empty()) {
        parent.large = false;
        parent.child.clear();
        return;
    }
    // The separator beside the emptied block goes in again from the root.
    u32 k = idx < parent.keys.size() ? idx : idx - 1;
    pending.push_back(parent.keys[k]);
    parent.keys.erase(parent.keys.begin() + k);
    parent.child.erase(parent.child.begin() + idx);
}

// A name that is not there gives true with found left false; false stands for a node that cannot
// be read or a tree that is too deep.
bool IndexTree::remRec(ENode& node, const std::vector<u16>& units, u32 depth, bool& found) {
    if (depth >= MAX_DEPTH) return false;
    bool equal = false;
    u32 i = keyPosition(node, units, &equal);
    if (equal) {
        found = true;
        if (!node.large) {
            node.keys.erase(node.keys.begin() + i);
            return true;
        }
        // A key of an inner node separates two children and cannot simply go. The greatest name of
        // the child before it takes its place, which keeps the order.
        ENode cn;
        std::vector<u8> pred;
        if (!loadENode(node.child[i], cn) || !takeMax(cn, depth + 1, pred)) return false;
        // Must come before fixChild(), which may split the child and insert at i, or move this
        // very key to pending.
        node.keys[i] = pred;
        fixChild(node, i, cn);
        return true;
    }
    if (!node.large) return true;
    ENode cn;
    if (!loadENode(node.child[i], cn) || !remRec(cn, units, depth + 1, found)) return false;
    if (found) fixChild(node, i, cn);
    return true;
}

// Undoes the whole change if the name is missing or a step fails. As with insert(), a success is
// left open for commit() or rollback().
bool IndexTree::remove(const NameUnits& name, u32 rootLimit) {
    beginChange();
    Node rn;
    ENode r;
    bool found = false;
    failed = false;
    if (!rootNode(rn) || !parseNode(rn, r) || !remRec(r, name, 0, found) || !found || failed) {
        rollback();
        return false;
    }
    u32 maxEntries = rootLimit > u32(rootHead.size()) + 32 ? rootLimit - u32(rootHead.size()) - 32 : 0;
    // A longer predecessor can leave the root too big for its record.
    if (nodeSize(r) > maxEntries && !lowerRoot(r, maxEntries)) {
        rollback();
        return false;
    }
    // The root has to be stored before the pending keys go in, because insertRaw() parses it
    // afresh.
    storeRoot(r);
    std::vector<std::vector<u8>> again = std::move(pending);
    pending.clear();
    for (const auto& k : again)
        if (!insertRaw(k, rootLimit)) {
            rollback();
            return false;
        }
    return true;
}

// Overwrites times and sizes in place, so no node changes its length and no split can follow.
// Blocks are stored on the way back from the match, so a name that is not found leaves the cache
// unchanged.
bool IndexTree::patchRec(ENode& node, const std::vector<u16>& units, const IndexEntryInfo& info, u32 depth,
                         bool& changed) {
    if (depth >= MAX_DEPTH) return false;
    bool equal = false;
    u32 i = keyPosition(node, units, &equal);
    if (equal) {
        putFileNameTimesAndSizes(node.keys[i].data() + 16, info);
        changed = true;
        return true;
    }
    if (!node.large) return false;
    ENode cn;
    if (!loadENode(node.child[i], cn) || !patchRec(cn, units, info, depth + 1, changed)) return false;
    storeBlock(node.child[i], cn);
    return true;
}

// Works without beginChange(): nothing is stored until the entry was found. The new values reach
// the disk only with flushBlocks() and with the record that holds the root attribute.
bool IndexTree::updateEntry(const IndexEntryInfo& info) {
    Node rn;
    ENode r;
    bool changed = false;
    if (!rootNode(rn) || !parseNode(rn, r) || !patchRec(r, infoUnits(info), info, 0, changed)) return false;
    storeRoot(r);
    return changed;
}

// A block that could not be written stays in dirty, so a later call tries it again, and the
// remaining blocks are still written.
bool IndexTree::flushBlocks() {
    bool ok = true;
    // Walks a copy of the set, since the loop erases from dirty.
    for (u64 vcn : std::set<u64>(dirty)) {
        auto it = blocks.find(vcn);
        if (it == blocks.end() || !allocation) continue;
        // Sealing overwrites the last word of every stride, so it is done on a copy; the cached
        // block must keep its real data for later reads.
        std::vector<u8> out = it->second;
        storeFixups(out.data(), indexBlockSize);
        // The cached copy keeps the sequence number that went to disk.
        putLE16(&it->second[IndexBlockHeader::USA], getLE16(&out[IndexBlockHeader::USA]));
        if (allocation->write(blockOffset(vcn), indexBlockSize, out.data()) != indexBlockSize) {
            ntfsLog().str("index block ").num(vcn).str(" could not be written").endl();
            ok = false;
            continue;
        }
        dirty.erase(vcn);
    }
    return ok;
}
