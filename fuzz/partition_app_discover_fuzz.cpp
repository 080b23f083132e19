// Partition discovery under the application's host (pseudo partitions,
// hosted drive information) over arbitrary bytes.
#include "PartitionFuzzInput.h"
#include "duplora/core/AppModelHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installAppModelHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzPartitionDiscovery(data, size);
    return 0;
}
