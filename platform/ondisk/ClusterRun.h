#pragma once
#include "platform/system/Types.h"

// A run of clusters of a file or an attribute: length clusters that lie one
// after another on the volume from lcn on, or, in a sparse run, clusters of
// the file that have none on the volume (they read as zeros). A file's runs
// stand in file order, so a run's first cluster within the file is the sum
// of the lengths before it. FAT's cluster chains and extent maps and NTFS's
// run lists, in the driver and in the engine, are made of these.
struct ClusterRun {
    u64 lcn = 0;          // the first cluster on the volume; 0 in a sparse run
    u64 length = 0;       // in clusters
    bool sparse = false;  // no clusters on the volume (NTFS only)

    static ClusterRun at(u64 lcn, u64 length) { return ClusterRun{lcn, length, false}; }
    static ClusterRun hole(u64 length) { return ClusterRun{0, length, true}; }

    // The cluster behind the run's last one.
    u64 end() const { return lcn + length; }
    // count clusters of the run from its from-th on, as a run of their own.
    ClusterRun part(u64 from, u64 count) const { return sparse ? hole(count) : at(lcn + from, count); }
    // Both sparse, or both on the volume with this one starting where the
    // one before ends: one run can hold the two.
    bool continues(const ClusterRun& before) const {
        return sparse ? before.sparse : !before.sparse && before.end() == lcn;
    }
    bool operator==(const ClusterRun& o) const { return lcn == o.lcn && length == o.length && sparse == o.sparse; }
    bool operator!=(const ClusterRun& o) const { return !(*this == o); }
};
