#pragma once
#include "platform/textio/CharPrinter.h"

// The driver's own log on the debug channel: damaged structures, and what a
// mount finds; each line starts with "ntfsdrv: ", numbers in decimal.
CharPrinter& ntfsLog();
