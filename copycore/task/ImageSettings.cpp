/*
 * Appends the current tick, so names made at different ticks differ.
 */
#include "ImageSettings.h"
#include <string>
#include "platform/system/Sys.h"

Ref<String> defaultImageName() { return String::create("Duplora Backup " + std::to_string(Sys::info(Sys::INFO_TICK))); }
