#pragma once
#include "NTDirectory.h"

// Names of items: the $FILE_NAME in the item's record and the index entry in
// its directory, changed together.

// A new $STANDARD_INFORMATION with all four times now.
std::vector<u8> newStandardInformation(u16 id);
// Modification, MFT change and access time now (creation too when all).
void touchTimes(FileRecord& r, bool all);
// Sets a file attribute bit in $STANDARD_INFORMATION.
void setFileFlag(FileRecord& r, u32 flag);

// Adds the name to the directory's index and the item's record, both saved;
// false, with neither changed, when either has no room.
bool linkItem(NTDirectory& dir, FileRecord& item, const Ref<String>& name);
// Removes exactly that name (and its paired short name) from the directory's index and
// the item's record; false, with nothing changed, on failure.
bool unlinkItem(NTDirectory& dir, FileRecord& item, const NameUnits& name);
// Brings every index entry that names the item up to date (times, sizes).
bool refreshEntries(const Ref<DevAdapter>& device, const Ref<MFTLoader>& loader, FileRecord& item);
