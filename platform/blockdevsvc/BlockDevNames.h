#pragma once
#include "../system/Chn.h"

// Where block-device names are published and looked up. Names compare
// without regard to case, as device names do.
struct BlockDevNames {
    // Null when the name is served already or cannot be published.
    static Ref<Chn> publish(const Ref<ConMan>& server, const Ref<String>& name);
    // Null at once when nobody serves the name.
    static Ref<Con> open(const Ref<String>& name, u32 replyTimeoutMs);
};
