// Partition discovery of the application's build (pseudo partitions, hosted
// drive information) over arbitrary bytes.
#include "PartitionFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzPartitionDiscovery(data, size);
    return 0;
}
