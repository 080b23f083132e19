#pragma once
#include "platform/system/String.h"

// A row of the partition-type name table.
struct PartitionTypeEntry {
    u8 type;
    const char* name;
};

// 63 rows closed by {0xFF, "thisistheend"}.
extern const PartitionTypeEntry partitionTypeTable[64];

// The table name of a type; "unknown" when the table lacks it.
Ref<String> partitionTypeName(u32 type);
