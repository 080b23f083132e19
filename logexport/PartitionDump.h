#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/textio/CharPrinter.h"
#include "platform/system/TList.h"

// Writes "/logs/partdump.txt": for every disk that opens, a header line and
// its sector 0 in hexadecimal. Gives up silently when the file cannot be made.
void writePartitionDump();

// The dump of the named disks onto a printer (the body of the file).
void dumpDisks(const Ref<TList<Ref<String>>>& names, CharPrinter& out);

// A device's text for the dump: bytes of 0x80 and above as '?', null as empty.
std::string dumpText(const Ref<String>& text);
