#pragma once
#include "platform/textio/CharPrinter.h"

// The driver's own log of damaged structures, on the debug channel; each
// line starts with "ntfsdrv: ".
CharPrinter& ntfsLog();
