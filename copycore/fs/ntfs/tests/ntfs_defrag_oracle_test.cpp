/*
 * Checks the NTFS defragmentation planner against independent tools. Each fixture test starts from
 * a freshly built image in a temporary directory and asks the analyser for a plan. The tests that
 * follow a plan through copy the used sectors to a target by way of its mapping, let the plan
 * patch that target, resize the volume where its size changes, and then have the ntfs-3g tools
 * read it back. The order matters: the copy creates the target that apply works on, and the resize
 * needs a target already patched. The remaining tests cover plans that fall back, fail or are
 * refused, and judge them largely by the captured log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <random>
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/StreamValues.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
constexpr u64 MB = 1024 * 1024;

// Keeps the highest value and the number of calls besides the last value, so a test can see an
// overshoot that a later, lower report would hide.
struct Progress : ProgressCounter {
    u32 total = 0, done = 0, highest = 0, calls = 0;
    void setTotal(u32 t) override { total = t; }
    u32 getTotal() override { return total; }
    void setDone(u32 d) override {
        done = d;
        highest = std::max(highest, d);
        calls++;
    }
    u32 getDone() override { return done; }
};

// A 32 MiB volume, mostly free, whose files lie in its upper half; one of
// them is fragmented into the gaps between others.
struct DefragFixture : ::testing::Test {
    // Must stay ahead of img and tgt: members are initialised in order of declaration, and both of
    // those call dir.file().
    TempDir dir;
    std::string img = dir.file("src.img");
    std::string tgt = dir.file("tgt.img");
    // Expected content by file name. makeVolume() keeps it in step with the image, dropping the
    // entries of files it deletes, and expectTargetSound() compares the target against it.
    std::map<std::string, std::string> files;
    Ref<MemOutStrm> log = MemOutStrm::create();
    // Stays false where the volume cannot be mounted through FUSE, since ntfscp alone does not set
    // up the gaps that force a file apart.
    bool fragmented = false;

    void SetUp() override {
        REQUIRE_TOOL("mkntfs");
        REQUIRE_TOOL("ntfscp");
        REQUIRE_TOOL("ntfscat");
        REQUIRE_TOOL("ntfsresize");
        REQUIRE_TOOL("ntfsfix");
        setLogOutput(0, log);
        // The tests look for INFO lines as well as errors, so the level has to be lowered before
        // any analyser runs.
        setLogLevel(LOG_TRACE);
        makeVolume();
    }
    // The logger outlives the fixture, so its output and level are put back for whatever runs
    // next.
    void TearDown() override {
        setLogOutput(0, Debug::out());
        setLogLevel(LOG_ERROR);
    }

    // A failed assertion returns from this helper alone; the caller carries on with its next
    // statement.
    void tool(const std::vector<std::string>& argv) {
        ToolResult r = runTool(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    }

    void makeVolume() {
        ASSERT_TRUE(makeSparseFile(img, 32 * MB));
        // -F makes mkntfs accept a regular file in place of a block device, and -f skips zeroing
        // the volume, which keeps the image sparse.
        tool({"mkntfs", "-q", "-F", "-f", "-T", "-L", "DEFRAG", img});
        std::string mnt = dir.file("m");
        ::mkdir(mnt.c_str(), 0700);
        struct stat st;
        // Without FUSE this part is skipped, and the volume holds just the two files that ntfscp
        // adds below.
        if (stat("/dev/fuse", &st) == 0 && haveTool("ntfs-3g") && runTool({"ntfs-3g", img, mnt}).status == 0) {
            // Small files, the rest filled, every other one removed: a new file
            // can only go into the gaps.
            for (int i = 1; i <= 12; i++) {
                files["f" + std::to_string(i)] = randomBytes(40000, i);
                writeFile(mnt + "/f" + std::to_string(i), files["f" + std::to_string(i)]);
            }
            runTool({"sync"});
            // 40,000,000 bytes are more than the 33,554,432 of the whole volume, so head is bound
            // to run out of space. That is the aim, and the result is therefore not checked.
            runTool({"sh", "-c", "head -c 40000000 /dev/zero > " + mnt + "/filler; sync"});
            // Removes f2, f4, f6, f8 and f10. Each took 40000 bytes, or 10 clusters of 4096, so
            // each gap is shorter than the 37 clusters that the 150000 bytes of frag need.
            for (int i = 2; i <= 10; i += 2) {
                ::unlink((mnt + "/f" + std::to_string(i)).c_str());
                files.erase("f" + std::to_string(i));
            }
            runTool({"sync"});
            files["frag"] = randomBytes(150000, 99);
            writeFile(mnt + "/frag", files["frag"]);
            // frag has to reach the volume while the filler still occupies the rest; with the
            // filler gone first, one long free stretch could take it whole.
            runTool({"sync"});
            ::unlink((mnt + "/filler").c_str());
            // The tools below open the image directly, so the mount must have written everything
            // back and let go of it.
            ASSERT_EQ(runTool({"umount", mnt}).status, 0);
            fragmented = toolFragmented(img, "frag");
        }
        // big.bin takes 769 clusters: 3 MiB fill 768 of them and the 5 extra bytes start another.
        // A later test relies on that number.
        for (auto& [name, data] :
             std::map<std::string, std::string>{{"big.bin", randomBytes(3 * MB + 5, 7)}, {"hello.txt", "hello\n"}}) {
            files[name] = data;
            ASSERT_TRUE(writeFile(dir.file(name), data));
            tool({"ntfscp", img, dir.file(name), name});
        }
    }

    Ref<NTFSAnalyzer> open(const std::string& path, bool writable) {
        Ref<FileBlockDev> dev = FileBlockDev::create(path, writable);
        return dev ? refCast<NTFSAnalyzer>(NTFSAnalyzer::create(dev)) : nullptr;
    }

    // The used areas of the source copied to a target of that many sectors
    // through the plan's mapping, as the copy does it; returns the sectors
    // that would have gone past the target's end.
    u64 copyThrough(const Ref<NTFSAnalyzer>& src, const Ref<TaggedOperation>& plan, u64 targetSectors) {
        // The target starts out as zeros, so a used sector that the mapping loses shows up as
        // missing data when the files are compared.
        EXPECT_TRUE(makeSparseFile(tgt, targetSectors * 512));
        Ref<FileBlockDev> out = FileBlockDev::create(tgt, true);
        Ref<BlockDev> in = src->volume()->device();
        src->setMergeGap(0);
        src->reset(true);
        BlockArea a;
        u64 skipped = 0;
        std::vector<u8> buf(256 * 512);
        while (src->next(&a)) {
            // An area's last sector is inclusive. One area may span several relocations, so it is
            // walked in pieces, each with its own shift.
            for (u64 s = a.first; s <= a.last;) {
                SectorShift sh = plan->mapSector(s);
                // The count is how far the shift holds from s on; it must be above zero for the
                // loop to move forward.
                EXPECT_GT(sh.count, 0u);
                u64 len = std::min(a.last - s + 1, sh.count);
                // The sum is taken modulo 2^64, so a negative shift works too: sector 1000 with a
                // shift of -200 lands on 800.
                u64 t = s + sh.delta;
                if (t >= targetSectors) {
                    skipped += len;
                } else {
                    // A piece that straddles the end is cut there and its rest handled in the next
                    // round. With 100 target sectors, 20 sectors bound for 90 give 10 copied; the
                    // other 10 then map to 100 and count as skipped.
                    len = std::min(len, targetSectors - t);
                    for (u64 done = 0; done < len;) {
                        u32 k = u32(std::min<u64>(256, len - done));
                        EXPECT_EQ(in->read(s + done, k, buf.data()), k);
                        EXPECT_EQ(out->write(t + done, k, buf.data()), k);
                        done += k;
                    }
                }
                s += len;
            }
        }
        return skipped;
    }

    // ntfs-3g's tools find the target consistent and every file as it was.
    void expectTargetSound() {
        // With -i ntfsresize only reports and changes nothing. Its output is searched as well as
        // its status, so that a reported mismatch fails the test by itself.
        ToolResult r = runTool({"ntfsresize", "-i", "-f", tgt});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("mismatch"), std::string::npos) << r.output;
        u8 boot[512];
        ASSERT_TRUE(readAt(tgt, 0, boot, sizeof boot));
        // The boot sector's count leaves out the backup boot sector, which follows the volume.
        // Cutting the extract at total + 1 sectors makes that backup the last sector, where
        // ntfsfix looks for it, even if the target file is longer.
        u64 total = getLE64(boot + 0x28);
        std::string extract = dir.file("extract.img");
        std::string whole = readFile(tgt);
        ASSERT_GE(whole.size(), (total + 1) * 512);
        ASSERT_TRUE(writeFile(extract, whole.substr(0, (total + 1) * 512)));
        r = runTool({"ntfsfix", "-n", extract});
        EXPECT_EQ(r.status, 0) << r.output;
        for (auto& [name, data] : files) {
            r = runTool({"ntfscat", "-f", tgt, name});
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_TRUE(r.output == data) << name << " differs on the target";
        }
    }

    bool toolFragmented(const std::string& path, const std::string& name) {
        std::string runs = runTool({"ntfsinfo", "-f", "-v", "-F", "/" + name, path}).output;
        // A file for which ntfsinfo prints no fragment count is taken as unfragmented. The 11
        // below is the length of the searched text.
        size_t at = runs.find("fragments: ");
        return at != std::string::npos && std::stoul(runs.substr(at + 11)) > 1;
    }

    // The plan through a tagged record and back; the copy gives it its end.
    Ref<NTFSDefragScheme> roundTrip(const Ref<NTFSDefragScheme>& plan) {
        Ref<MemOutStrm> out = MemOutStrm::create();
        EXPECT_TRUE(writeTagged(out, plan));
        std::string rec = out->text();
        EXPECT_EQ(rec.substr(0, 4), "PDNO");
        Ref<TaggedObject> obj;
        EXPECT_TRUE(readTagged(MemInStrm::create(rec.data(), u32(rec.size())), &obj));
        Ref<NTFSDefragScheme> back = refCast<NTFSDefragScheme>(obj);
        if (!back) return nullptr;
        // The end sector is not part of the record: a plan just read has all ones there until
        // setEndSector() is called, as happens below.
        EXPECT_EQ(back->endSector(), ALL_ONES64);
        EXPECT_TRUE(back->relocations() == plan->relocations());
        EXPECT_EQ(back->movedRecords(), plan->movedRecords());
        EXPECT_EQ(back->packedEnd(), plan->packedEnd());
        EXPECT_EQ(back->lastCluster(), plan->lastCluster());
        back->setEndSector(plan->endSector());
        return back;
    }
};
}  // namespace

TEST_F(DefragFixture, ShrinkPacksBelowTheNewEndAndTheToolsAgree) {
    EXPECT_TRUE(fragmented) << "the fixture's file is not fragmented (ntfs-3g unavailable?)";
    Ref<NTFSAnalyzer> src = open(img, false);
    ASSERT_TRUE(src);
    u64 minimum = 0;
    ASSERT_TRUE(src->getResizeLimits(&minimum, nullptr, nullptr));
    // 12 MiB and one sector: the new clusters end just before the backup boot sector.
    u64 s = 12 * MB / 512 + 1;
    // Otherwise the volume could shrink to s without moving anything, and the test would prove
    // nothing about relocation.
    ASSERT_GT(minimum, s) << "the fixture's files must lie past the new end";
    Ref<NTFSDefragScheme> plan = src->createDefragScheme(s, s - 1);
    ASSERT_TRUE(plan);
    // s is 24577 sectors, which is 3072 whole clusters and one sector over, so the last cluster is
    // 3071.
    EXPECT_EQ(plan->lastCluster(), s / 8 - 1);
    EXPECT_EQ(plan->packedEnd(), plan->lastCluster());
    EXPECT_FALSE(plan->movedRecords().empty());
    EXPECT_EQ(log->text().find("Couldn't generate partial"), std::string::npos);
    EXPECT_TRUE(plan->fitsTarget(s));
    // Relocations are keyed by their first source cluster. The key equal to the cluster count
    // belongs to the backup boot area and is left out here. The others must end at or before
    // lastCluster, so cluster 3071 itself stays free of moved data.
    for (auto& [from, r] : plan->relocations())
        if (from < src->volume()->clusterCount()) { EXPECT_LT(from + r.delta + r.count, plan->lastCluster() + 1); }

    // The copy and apply use the plan as read back from its record, so anything lost in writing it
    // would show on the target.
    Ref<NTFSDefragScheme> back = roundTrip(plan);
    ASSERT_TRUE(back);
    EXPECT_EQ(copyThrough(src, back, s), 0u) << "a used sector would leave the target";
    src = nullptr;
    Ref<Progress> progress(new Progress());
    progress->setTotal(3000);
    {
        // The scope drops this handle before the file is lengthened and opened again.
        Ref<FileBlockDev> dev = FileBlockDev::create(tgt, true);
        ASSERT_TRUE(back->apply(dev, progress)) << log->text();
    }
    EXPECT_GT(progress->calls, 3u);
    EXPECT_LE(progress->highest, 3000u);
    EXPECT_EQ(log->text().find("ERROR"), std::string::npos) << log->text();
    // The analyser opens no volume larger than its device: the target is
    // lengthened for the resize and cut back to its size afterwards.
    ASSERT_EQ(truncate(tgt.c_str(), off_t(32 * MB)), 0);
    Ref<NTFSAnalyzer> t = open(tgt, true);
    ASSERT_TRUE(t) << log->text();
    ASSERT_TRUE(t->resize(s, nullptr, nullptr));
    // The analyser is released before its file is cut and handed to the tools.
    t = nullptr;
    ASSERT_EQ(truncate(tgt.c_str(), off_t(s * 512)), 0);
    expectTargetSound();
    if (fragmented) { EXPECT_FALSE(toolFragmented(tgt, "frag")) << "a moved file goes into one free stretch"; }
}

TEST_F(DefragFixture, LargerTargetKeepsEveryClusterAndGrows) {
    Ref<NTFSAnalyzer> src = open(img, false);
    ASSERT_TRUE(src);
    u64 s = 48 * MB / 512 + 1;
    Ref<NTFSDefragScheme> plan = src->createDefragScheme(s, s - 1);
    ASSERT_TRUE(plan);
    u64 c = src->volume()->clusterCount();
    // Nothing reaches the limit: the only relocation is the backup boot area's.
    EXPECT_TRUE(plan->movedRecords().empty());
    // The backup boot area still has to move although no file does. With 8191 source clusters it
    // goes from cluster 8191 to 98305 / 8 - 1 = 12287, a shift of 4096 clusters.
    ASSERT_EQ(plan->relocations().size(), 1u);
    NTFSRelocation end = plan->relocations().begin()->second;
    EXPECT_EQ(end.from, c);
    EXPECT_EQ(end.count, 1u);
    EXPECT_EQ(end.from + end.delta, s / 8 - 1);
    EXPECT_EQ(copyThrough(src, plan, s), 0u);
    src = nullptr;
    {
        Ref<FileBlockDev> dev = FileBlockDev::create(tgt, true);
        ASSERT_TRUE(plan->apply(dev, nullptr)) << log->text();
    }
    Ref<NTFSAnalyzer> t = open(tgt, true);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->resize(s, nullptr, nullptr));
    t = nullptr;
    expectTargetSound();
}

TEST_F(DefragFixture, FullPlanPacksEveryFileBehindTheBootArea) {
    Ref<NTFSAnalyzer> src = open(img, false);
    ASSERT_TRUE(src);
    u64 s = 32 * MB / 512;
    // A first argument of 0 leaves a partial plan no room, which forces the full one. The target
    // is as large as the source, so no resize follows.
    Ref<NTFSDefragScheme> plan = src->createDefragScheme(0, s - 1);
    ASSERT_TRUE(plan);
    EXPECT_NE(log->text().find("INFO] Couldn't generate partial defrag scheme; defragging all files in the FS"),
              std::string::npos);
    EXPECT_TRUE(plan->movedRecords().empty());
    u64 c = src->volume()->clusterCount();
    u64 used = 0;
    for (auto& [from, r] : plan->relocations()) {
        if (from >= c) continue;
        used += r.count;
        EXPECT_GE(from + r.delta, 2u);  // 8192 bytes of 4096-byte clusters stay for the boot file
        EXPECT_LE(from + r.delta + r.count, plan->packedEnd());
    }
    // Provided no two relocations overlap, counts that add up to packedEnd less the two leading
    // clusters mean that no free cluster is left between them.
    EXPECT_EQ(plan->packedEnd(), 2 + used);
    // Adjacent runs with one delta are one relocation.
    auto it = plan->relocations().begin();
    // The map is sorted by source cluster, so comparing neighbours is enough. Entries of 10
    // clusters at 100 and at 110 with equal shifts, for example, should have been one entry of 20.
    for (auto next = std::next(it); next != plan->relocations().end(); it = next++)
        EXPECT_FALSE(it->first + it->second.count == next->first && it->second.delta == next->second.delta);
    EXPECT_EQ(copyThrough(src, plan, s), 0u);
    src = nullptr;
    {
        Ref<FileBlockDev> dev = FileBlockDev::create(tgt, true);
        ASSERT_TRUE(plan->apply(dev, nullptr)) << log->text();
    }
    EXPECT_EQ(log->text().find("ERROR"), std::string::npos) << log->text();
    expectTargetSound();
    for (auto& [name, data] : files) EXPECT_FALSE(toolFragmented(tgt, name)) << name;
}

TEST_F(DefragFixture, PartialPlanWithoutRoomGivesWayToTheFullPlan) {
    Ref<NTFSAnalyzer> src = open(img, false);
    ASSERT_TRUE(src);
    // Below cluster 600 no stretch holds big.bin's 769 clusters.
    Ref<NTFSDefragScheme> plan = src->createDefragScheme(600 * 8, 600 * 8);
    size_t first = log->text().find("Couldn't generate partial defrag scheme");
    // The message must appear exactly once: the planner falls back a single time and does not
    // retry the partial plan.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log->text().find("Couldn't generate partial defrag scheme", first + 1), std::string::npos);
    EXPECT_TRUE(plan->movedRecords().empty());
    // The full plan is not held to the 600 clusters asked for; big.bin alone takes it beyond them.
    EXPECT_GT(plan->packedEnd(), 769u);
}

// The byte offset in img of the MFT record that names file.
u64 recordOf(const std::string& img, const std::string& file) {
    u8 boot[512];
    if (!readAt(img, 0, boot, sizeof boot)) return 0;
    u64 clusterBytes = u64(getLE16(boot + 11)) * boot[13];
    u64 mft = getLE64(boot + 0x30) * clusterBytes;
    // This byte is signed. A negative value n means 2^-n bytes, so -10 gives 1024; a positive one
    // counts clusters.
    s8 rs = s8(boot[0x40]);
    u64 recordBytes = rs < 0 ? 1ull << -rs : u64(rs) * clusterBytes;
    // NTFS stores names as UTF-16LE, so each ASCII character is followed by a zero byte.
    std::string name;
    for (char c : file) name += std::string{c, '\0'};
    std::string data = readFile(img);
    for (size_t at = data.find(name, mft); at != std::string::npos; at = data.find(name, at + 1)) {
        // Rounds the hit down to the start of its record. With the MFT at 16384 and 1024-byte
        // records, a hit 2300 bytes in gives 16384 + 2048 = 18432. Names also stand in directory
        // index blocks, which the signature check below passes over.
        u64 rec = mft + (at - mft) / recordBytes * recordBytes;
        if (data.compare(rec, 4, "FILE") == 0) return rec;
    }
    return 0;
}

// A record in use that cannot be read, or whose run list is damaged, holds
// clusters nobody knows: no plan is made, so no data moves for it.
TEST_F(DefragFixture, UnreadableRecordOrDamagedRunListFailsThePlanUpFront) {
    {
        // The undamaged image yields a plan for the same arguments, so the refusals below come
        // from the damage.
        Ref<NTFSAnalyzer> src = open(img, false);
        ASSERT_TRUE(src);
        EXPECT_TRUE(src->createDefragScheme(16 * MB / 512, 16 * MB / 512 - 1));
    }
    u64 rec = recordOf(img, "big.bin");
    ASSERT_NE(rec, 0u);
    std::string original = readFile(img);
    // Each damage function edits a copy of big.bin's record in memory. The first breaks the
    // signature but leaves the MFT's bitmap alone, so the record still counts as in use.
    struct Case {
        const char* what;
        const char* logLine;
        void (*damage)(std::string& rec);
    } cases[] = {
        {"record unreadable", "Couldn't read record in use", [](std::string& r) { r[0] = 'X'; }},
        {"run list damaged", "Damaged run list in record",
         [](std::string& r) {
             // The $DATA attribute's mapping pairs start with a header whose
             // offset field is wider than eight bytes.
             for (u32 off = getLE16(reinterpret_cast<const u8*>(&r[0x14])); off + 0x40 < r.size();) {
                 const u8* a = reinterpret_cast<const u8*>(&r[off]);
                 u32 type = getLE32(a), len = getLE32(a + 4);
                 // Stops at the end marker, and at a zero length, which would keep the walk on the
                 // same attribute for good.
                 if (type == 0xFFFFFFFF || len == 0) return;
                 // Type 0x80 is $DATA, and a nonzero byte 8 marks it non-resident; a resident
                 // attribute has no run list to damage.
                 if (type == 0x80 && a[8]) {
                     // In 0x91 the low four bits announce one length byte and the high four bits
                     // nine offset bytes.
                     r[off + getLE16(a + 0x20)] = char(0x91);
                     return;
                 }
                 off += len;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the original image, so damages do not add up.
        std::string damaged = original;
        std::string record = damaged.substr(rec, 1024);
        c.damage(record);
        damaged.replace(rec, 1024, record);
        ASSERT_TRUE(writeFile(img, damaged));
        log->clear();
        Ref<NTFSAnalyzer> src = open(img, false);
        ASSERT_TRUE(src);
        EXPECT_FALSE(src->createDefragScheme(16 * MB / 512, 16 * MB / 512 - 1));
        // Asking for the full plan must fail as well: it is no way round a record whose clusters
        // are unknown.
        EXPECT_FALSE(src->createDefragScheme(0, 32 * MB / 512 - 1));
        EXPECT_NE(log->text().find(c.logLine), std::string::npos) << log->text();
    }
}

TEST_F(DefragFixture, HostilePlanIsRefusedAndTheTargetStaysAsItWas) {
    ASSERT_TRUE(writeFile(tgt, readFile(img)));
    std::string before = readFile(tgt);
    u64 c = 32 * MB / 512 / 8 - 1;
    // Well-formed, but its single relocation lands past the target's end, and
    // then one whose cluster size is not the volume's.
    struct Case {
        u32 spc;
        // With c = 8191 the first case ends at cluster 8196 of a target that has 8192. The second
        // lies just below the point where sector numbers leave 64 bits. The last is wrong at its
        // source: clusters 8186 to 8195 run past the volume's end.
        u64 from, count, to;
    } cases[] = {{8, 100, 10, c - 5}, {8, 100, 10, ALL_ONES64 / 8 - 20}, {4, 100, 10, 200}, {8, c - 5, 10, 200}};
    for (const Case& k : cases) {
        Ref<MemOutStrm> out = MemOutStrm::create();
        u8 v = 1;
        out->write(&v, 1);
        writeU64(out, 0);
        writeU32(out, k.spc);
        writeU64(out, 0);
        writeU32(out, 1);
        writeU64(out, k.from);
        writeU64(out, k.count);
        // The shift is stored modulo 2^64, so a move to a lower cluster, such as from 8186 to 200,
        // wraps round.
        writeU64(out, k.to - k.from);
        writeU32(out, 0);
        std::string p = out->text();
        Ref<NTFSDefragScheme> plan = NTFSDefragScheme::createEmpty();
        // Reading must succeed, as the record is well formed; the refusal has to come from apply,
        // which has the device to compare it with.
        ASSERT_TRUE(plan->read(MemInStrm::create(p.data(), u32(p.size()))));
        log->clear();
        Ref<FileBlockDev> dev = FileBlockDev::create(tgt, true);
        EXPECT_FALSE(plan->apply(dev, nullptr)) << k.from << " " << k.to;
        EXPECT_NE(log->text().find("ERROR"), std::string::npos);
        // Comparing the whole image shows that the checks come before the first write, not merely
        // that apply reports failure.
        EXPECT_TRUE(readFile(tgt) == before) << "a refused plan wrote to the target";
    }
}
