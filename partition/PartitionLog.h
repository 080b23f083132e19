#pragma once
#include "platform/textio/CharPrinter.h"

// The partition model's trace (tables read, geometry, boot-sector fixes) on
// the debug channel. One printer for the whole model, so that its number
// base stays as set from one line to the next; it writes to whatever the
// debug channel is at the time of writing.
Ref<CharPrinter> partitionLog();
