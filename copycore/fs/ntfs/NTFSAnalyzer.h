#pragma once
#include "NTFSMftReader.h"
#include "copycore/fs/FSAnalyzer.h"

// The engine's analyser of NTFS volumes: sizes, serial, label and used areas
// from the cluster bitmap less the bad clusters; grows and shrinks in place.
class NTFSDefragScheme;

class NTFSAnalyzer : public FSAnalyzerBase {
public:
    // The relocation plan for a target whose clusters end at maxSector
    // (0: pack everything) and whose backup boot sector is endSector.
    Ref<NTFSDefragScheme> createDefragScheme(u64 maxSector, u64 endSector);

    // The registry probe over a volume's first bytes.
    static bool probe(const u8* data, u32 bytes, FSProbeInfo* out);
    // Null when the volume is not NTFS or its MFT, $Bitmap or $BadClus cannot be read.
    static Ref<FSAnalyzer> create(const Ref<BlockDev>& volume);

    virtual Ref<NTFSBootVolume> volume() = 0;
    virtual Ref<NTFSMftReader> mftReader() = 0;
    // Major x 256 + minor.
    virtual u32 version() = 0;
    virtual Ref<NTFSBitmapWindow> clusterBitmap() = 0;
    virtual bool isBadCluster(u64 cluster) = 0;
    // count free clusters from hint on, wrapping once around the volume; in
    // one stretch unless acceptPieces. Marks them used; empty when too few.
    virtual NTFSRunList allocateClusters(u64 hint, u32 count, bool acceptPieces) = 0;
};
