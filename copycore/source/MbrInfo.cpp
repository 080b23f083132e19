#include "MbrInfo.h"
#include "platform/system/Mem.h"

Ref<MbrInfo> MbrInfo::create(const u8* block, u32 bytes) {
    Ref<MbrInfo> m(new MbrInfo());
    if (!block || bytes < 512 || block[510] != 0x55 || block[511] != 0xAA) return m;
    m->valid = true;
    m->signature = getLE32(block + 0x1B8);
    for (u32 slot = 0; slot < 4; ++slot) {
        const u8* e = block + 446 + slot * 16;
        if (e[4] == 0) continue;
        Entry copy;
        Mem::copy(e, copy.data(), copy.size());
        m->list.push_back(copy);
    }
    return m;
}
