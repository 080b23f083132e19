/*
 * Stores the three values as given, without checking the offset.
 */
#include "Medium.h"

Medium::Medium(const Ref<BlockDev>& d, u64 o, const Ref<String>& n) : device(d), offset(o), name(n) {}

Medium::~Medium() = default;
