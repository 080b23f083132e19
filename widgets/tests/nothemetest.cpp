// Loads like a theme library but has no create function.
extern "C" int notATheme() { return 0; }
