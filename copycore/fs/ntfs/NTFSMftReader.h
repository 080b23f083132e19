#pragma once
#include <string>
#include "NTFSBitmapWindow.h"
#include "NTFSRecord.h"

// MFT record numbers of the system files the engine uses.
constexpr u32 NTFS_MFT = 0;
constexpr u32 NTFS_MFTMIRR = 1;
constexpr u32 NTFS_VOLUME = 3;
constexpr u32 NTFS_BITMAP = 6;
constexpr u32 NTFS_BOOT = 7;
constexpr u32 NTFS_BADCLUS = 8;

// Reads MFT records by number through the $MFT data and its bitmap, and
// writes them back together with the mirror.
class NTFSMftReader : public virtual Object {
public:
    static Ref<NTFSMftReader> create(const Ref<NTFSBootVolume>& volume);

    // False when record 0, its bitmap or the mirror's data could not be read.
    virtual bool isValid() = 0;
    virtual Ref<NTFSBootVolume> volume() = 0;
    virtual Ref<NTFSAttribute> mftData() = 0;
    virtual Ref<NTFSAttribute> mirrorData() = 0;
    virtual Ref<NTFSAttribute> mftBitmap() = 0;
    virtual Ref<NTFSBitmapWindow> mftBitmapWindow() = 0;

    // Null unless the record lies in the $MFT data, is marked in use in the
    // MFT bitmap and passes checkRecord.
    virtual Ref<NTFSRecord> record(u32 n) = 0;
    // The first record whose first unnamed file name equals name exactly;
    // the scan ends at the first record that cannot be read.
    virtual Ref<NTFSRecord> findByName(const std::u16string& name) = 0;
    // Records the allocated $MFT clusters hold.
    virtual u32 recordCount() = 0;
    // Serialises the record into its place (and into the mirror for n < 4);
    // false when it does not fit or a write fails.
    virtual bool writeRecord(u32 n, const Ref<NTFSRecord>& record) = 0;
};
