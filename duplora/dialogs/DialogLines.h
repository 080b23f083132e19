#pragma once
#include <string>
#include "platform/system/String.h"

// Warnings and failed rows.
constexpr u32 WARNING_COLOUR = 0x800000;

// The text of an id followed by more text.
Ref<String> textWith(u32 id, const std::string& rest);
// The text of an id, ": " and the value ("" for a null value).
Ref<String> labelled(u32 id, const Ref<String>& value);
