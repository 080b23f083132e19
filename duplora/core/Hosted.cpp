/*
 * Reduces the platform's hosted information item to a yes or no.
 */
#include "Hosted.h"
#include "platform/system/Sys.h"

bool isHostedOnWindows() { return Sys::info(Sys::INFO_HOSTED) != 0; }
