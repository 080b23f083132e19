#pragma once
#include "platform/system/Types.h"

// Update sequences of FILE records and INDX blocks: the last word of every
// 512-byte stride of the buffer is saved in the array and replaced on disk by
// the sequence number, so that a torn write shows.
//
// Checks and removes the update sequence; false when the array does not fit
// the buffer or a stride end does not hold the sequence number.
bool applyFixups(u8* buffer, u32 size);
// Advances the sequence number and puts it at every stride end.
void storeFixups(u8* buffer, u32 size);
