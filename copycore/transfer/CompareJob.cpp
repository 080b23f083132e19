/*
 * Compares the two buffers; zero length counts as equal, a null buffer otherwise as different.
 */
#include "CompareJob.h"
#include "platform/system/Mem.h"

void CompareJob::work() {
    equal = (length == 0 || (a && b && Mem::compare(a, b, length) == 0)) ? 1 : 0;
    matched = equal ? length : 0;
}
