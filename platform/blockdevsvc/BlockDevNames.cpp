/*
 * Upper-cases a device name before creating or opening its channel, so lookups ignore case; a null
 * or empty name gives null.
 */
#include "BlockDevNames.h"

namespace {
Ref<String> key(const Ref<String>& name) { return name ? name->toUpper() : nullptr; }
}

Ref<Chn> BlockDevNames::publish(const Ref<ConMan>& server, const Ref<String>& name) {
    return name && !name->isEmpty() ? Chn::create(server, key(name)) : nullptr;
}

Ref<Con> BlockDevNames::open(const Ref<String>& name, u32 replyTimeoutMs) {
    return name && !name->isEmpty() ? Con::create(key(name), replyTimeoutMs) : nullptr;
}
