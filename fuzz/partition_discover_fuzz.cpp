// Partition discovery of the engine's build over arbitrary bytes.
#include "PartitionFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzPartitionDiscovery(data, size);
    return 0;
}
