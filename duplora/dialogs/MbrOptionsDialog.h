#pragma once
#include "copycore/mbrhelper/MbrHelper.h"
#include "partition/Disk.h"
#include "widgets/compound/StdDialog.h"
#include "windowsys/windowing/Frame.h"

// Where the boot-record options dialog answers: Cancel or Esc skips the
// fixes, OK runs the chosen ones.
class MbrDialogListener : public virtual Object {
public:
    virtual void skipBootRecordStep() = 0;
    virtual void dialogExecuteMbrHelper(const MbrHelperOptions& options, bool winAlert) = 0;
};

// The geometry's limits for the typed User values: a head or sector count of
// 0 would reach the boot fix as a divisor.
struct ChsLimits {
    static constexpr u32 MAX_CYLINDERS = 65535, MAX_HEADS = 255, MAX_SECTORS = 63;
    static bool valid(u32 cylinders, u32 heads, u32 sectors) {
        return cylinders >= 1 && cylinders <= MAX_CYLINDERS && heads >= 1 && heads <= MAX_HEADS && sectors >= 1 &&
               sectors <= MAX_SECTORS;
    }
};

// The fixes after a copy to drives or partitions, one check button per step
// (preset from the recommended record, disabled where the step cannot be
// taken), the old and new partition type and size, and the geometry choice.
// One window serves every opening; each opening fills it anew.
class MbrOptionsDialog : public ContainerInt {
public:
    // The geometries of options are computed already. source and
    // sourcePartition are kept for the caller; target and targetPartition
    // (ALL_ONES32 for none) give the type and size lines.
    static void open(const Ref<Frame>& parent, const MbrHelperOptions& options, const MbrHelperOptions& available,
                     const Ref<MbrDialogListener>& listener, const Ref<Disk>& source, u32 sourcePartition,
                     const Ref<Disk>& target, u32 targetPartition, u32 newType, u64 newSize);
    // The window, null before the first opening.
    static Ref<Frame> window();
    // The record the dialog would hand over now (OK), and whether its User
    // geometry is within the limits when User is chosen.
    virtual MbrHelperOptions chosen() = 0;
    virtual bool geometryValid() = 0;
};

// The notice shown while the fixes run; hide closes it.
class MbrWaitNotice : public virtual Object {
public:
    explicit MbrWaitNotice(const Ref<StdDialog>& dialog) : dialog(dialog) {}
    void hide() {
        if (dialog) dialog->hide();
    }

private:
    Ref<StdDialog> dialog;
};
Ref<MbrWaitNotice> openMbrConfirmDialog(const Ref<Frame>& parent);
