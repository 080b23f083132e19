#pragma once
#include <vector>
#include "platform/system/String.h"

// Names on disk are UTF-16 units; the platform's strings are 8-bit. A string
// that is valid UTF-8 is read as UTF-8, any other as Latin-1 (one unit per
// byte). A name goes out as Latin-1 when every unit fits a byte and those
// bytes do not read as UTF-8, else as UTF-8, so that every name we hand out
// comes back to the same units.
using NameUnits = std::vector<u16>;

static constexpr u32 MAX_NAME_UNITS = 255;

// False when the string maps to no valid name: empty, a zero unit, or more
// than 255 units.
bool unitsOfString(const Ref<String>& name, NameUnits& out);
// Null when the units hold a lone surrogate, which no string can name.
Ref<String> stringOfUnits(const NameUnits& units);
// The units stored at p (little-endian), count of them.
NameUnits unitsAt(const u8* p, u32 count);
void putUnits(u8* p, const NameUnits& units);
