#pragma once
#include "platform/system/RegisterAccess.h"

// Takes an EHCI controller from the BIOS: walks the extended capabilities in
// its PCI configuration from eecp (bounded: pointers from 0x40, dword aligned,
// at most 48 of them), asks for the legacy-support capability's ownership (up
// to 1000 polls 1 ms apart) and switches the legacy SMIs off. ops: the
// operational registers (interrupts off, status cleared around each step).
// Returns the number of capabilities looked at.
u32 ehciHandoff(RegisterAccess& config, RegisterAccess& ops, u32 eecp, u32 index);
