#pragma once
#include <vector>
#include "platform/ondisk/ClusterRun.h"

// Mapping pairs: the runs of a non-resident attribute as they lie on disk.
// Each run is a header byte (low nibble: bytes of the length, high nibble:
// bytes of the cluster delta), the length unsigned and the delta signed, both
// little-endian; the delta counts from the cluster of the last run that had
// one, the first from 0. A 0 header ends the pairs. A run has no clusters
// (sparse) when it has no delta bytes, or when its delta leads to cluster -1
// (all ones), the form that older volumes write; that cluster is then the
// base of the next delta.

enum class PairsFault : u8 {
    NONE,
    FIELD_PAST_END,       // the length or delta bytes run past the pairs
    BAD_HEADER,           // no length bytes, or more than 8 in a field
    BEFORE_CLUSTER_ZERO,  // a delta leads below cluster 0 (other than -1)
    BEYOND_VOLUME,        // a run ends past the cluster limit
    TOO_LONG,             // the lengths add up to more than any volume holds
};

struct DecodedPairs {
    std::vector<ClusterRun> runs;  // in vcn order, runs of length 0 left out
    u64 clusters = 0;              // the lengths added up
    bool terminated = false;       // a 0 header ended them within the bytes
    bool zeroLength = false;       // some run had a length of 0
    PairsFault fault = PairsFault::NONE;
    u32 faultAt = 0;  // the byte where the faulty run starts
    s64 faultLcn = 0;
    u64 faultLength = 0;
    bool ok() const { return fault == PairsFault::NONE; }
};

// The most clusters an attribute's runs may add up to.
constexpr u64 MAX_RUN_CLUSTERS = u64(1) << 62;

// Decodes at most length bytes; runs with clusters must lie below
// clusterLimit. Decoding stops at the first fault.
DecodedPairs decodeMappingPairs(const u8* bytes, u32 length, u64 clusterLimit);

// Encodes the runs, each field in the fewest bytes that hold it as a signed
// number, ended by a 0 byte and not padded. With sparseAtLcn a sparse run is
// written with the delta that leads to cluster -1 (older volumes' form), else
// without delta bytes.
std::vector<u8> encodeMappingPairs(const std::vector<ClusterRun>& runs, bool sparseAtLcn = false);
