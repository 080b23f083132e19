#pragma once

// True when the platform runs hosted on Windows (system information item 40
// is not 0). Every hosted branch of the program asks this and nothing else.
bool isHostedOnWindows();
