/*
 * Walks the copied areas by cursor; a failed call changes nothing.
 */
#include "AreaList.h"

bool AreaList::next(BlockArea* out) {
    if (!out || cursor >= areas.size()) return false;
    *out = areas.get(cursor++);
    return true;
}
