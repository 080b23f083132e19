#include "ModelHost.h"
#include <mutex>

namespace {
// The drive scan and the copy threads ask while the program may install.
std::mutex& hostLock() {
    static std::mutex m;
    return m;
}

Ref<ModelHost>& hostSlot() {
    static Ref<ModelHost> host;
    return host;
}
}

void ModelHost::install(const Ref<ModelHost>& host) {
    std::lock_guard<std::mutex> hold(hostLock());
    hostSlot() = host;
}

Ref<ModelHost> ModelHost::installed() {
    std::lock_guard<std::mutex> hold(hostLock());
    return hostSlot();
}
