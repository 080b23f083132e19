#pragma once

// Installs the application's answers to the disk model (partition/ModelHost.h):
// the program's texts, the engine's volume facts and the hosted drive list of
// DplHW. Done once at start-up, before the first drive is read; again is harmless.
void installAppModelHost();
