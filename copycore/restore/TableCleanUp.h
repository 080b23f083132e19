#pragma once
#include <vector>
#include "platform/blockdevsvc/BlockDev.h"

// Keeps in the four-entry table at table (the primary table of block 0) only
// the partitions whose start is in restoredStarts: dropped primary entries
// close up, logical partitions are unlinked from their extended chain, an
// extended entry left without logical partitions goes. The chain's records
// are read and written on device; the walk is bounded and stops at a record
// it has seen before or that lies outside the extended partition.
void cleanPartitionTable(const std::vector<u64>& restoredStarts, u8* table, const Ref<BlockDev>& device);
