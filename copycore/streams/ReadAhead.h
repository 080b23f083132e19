#pragma once
#include "Filters.h"

// An input that reads the next piece of another on a thread of its own while
// the caller works through the current one, so that the device's reads
// overlap the caller's work. The bytes come in order, copied into pieces of
// pieceBytes, a few of them read ahead; skip passes over what was read ahead
// and lets the inner input pass over the rest. The inner input is used by that thread only
// while a piece is being read, so it needs no lock.
// Null without an inner input, with pieces of no bytes, or when no thread starts.
Ref<InFilter> createReadAhead(const Ref<InFilter>& inner, u32 pieceBytes);
