#pragma once
#include <string>
#include <vector>
#include "platform/textio/CharPrinter.h"

// The command line's console: standard output, with the program's Latin-1
// texts converted to what the terminal reads (UTF-8 by default; the code page
// 850 table for a console whose character set asks for it; Latin-1 as is).
enum class ConsoleEncoding { Utf8, CodePage850, Latin1 };

// The byte written for each Latin-1 byte from 0x80 on, in code-page mode.
extern const u8 CONSOLE_TABLE[128];

// The bytes that reach a console of that encoding.
std::string convertForConsole(const void* data, u32 length, ConsoleEncoding encoding);
// The encoding named by a character-set name ("UTF-8", "IBM850", "ISO-8859-1", ...).
ConsoleEncoding consoleEncodingFor(const std::string& charset);

// Sets up the console over standard output with the locale's character set
// and keeps the arguments (entry 0 is the program).
void setupConsole(int argc, char** argv);
// Tests write the console to a stream of their own.
void setupConsoleForTest(const Ref<OutStrm>& stream, ConsoleEncoding encoding, const std::vector<std::string>& args);
Ref<CharPrinter> consolePrinter();
u32 argumentCount();
// Null past the end.
Ref<String> argumentAt(u32 index);
