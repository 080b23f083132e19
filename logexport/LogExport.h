#pragma once
#include <string>
#include <vector>
#include "copycore/fs/fat/FATFileSystem.h"
#include "partition/Disk.h"
#include "platform/filesvc/File.h"
#include "platform/system/String.h"
#include "platform/system/TList.h"
#include "platform/terminal/TerminalMan.h"
#include "platform/textio/CharPrinter.h"

// What the command line asks for. Argument 0 is the program itself.
struct LogExportArgs {
    bool noUsb = false;      // "--nousb" anywhere from argument 1 on
    bool logMode = false;    // argument 1 is "log"
    bool partTable = false;  // exactly "log" "parttable"
    Ref<String> fileName;    // copy mode: argument 1
    bool missing = false;    // no argument 1

    static LogExportArgs parse(const std::vector<Ref<String>>& args);
};

// One device of the menu: kind ("f" floppy, "d" mass storage) + "::" +
// description + "::" + device name.
struct DeviceEntry {
    std::string kind, description, name;
    static Ref<String> make(const char* kind, const std::string& description, const std::string& name);
    // The name is what follows the last "::", so that a description holding
    // "::" still finds its device.
    static DeviceEntry split(const Ref<String>& entry);
};

// The removable devices that open, in the order of the scan.
Ref<TList<Ref<String>>> scanDevices(bool noUsb);

// A device's text as the console shows it: control characters as '?'.
std::string consoleText(const Ref<String>& text);

// The log file name of a counter: "DUPLO001.LOG" to "DUPLO999.LOG"; null
// above, where the name would no longer be 8.3.
Ref<String> logFileName(u32 counter);
// One file's section of the log: its header and its bytes.
std::string logSection(const std::string& fileName, const std::string& content);

// A file of "/logs/" goes into the log in one piece: a bigger one than this
// is not read into memory.
constexpr u64 MAX_LOG_FILE = 0x10000000;
// What reading a file gave: its size when it was opened and the bytes the
// reads gave; a read that ends before the size is a failed one.
struct FileRead {
    u64 size = 0;
    u64 got = 0;
    bool tooBig = false;
    bool whole() const { return !tooBig && got >= size; }
};
// The whole file in one read; content holds what the read gave.
FileRead readLogFile(const Ref<File>& file, std::string* content);
// The reason of a read that ended early, for the line after "Error:".
std::string shortReadReason(const std::string& name, const FileRead& read);

// The menu's answer to one key: the new selection, or MENU_DONE when the key
// chose, MENU_ABORT when it aborted.
constexpr int MENU_DONE = -2;
constexpr int MENU_ABORT = -1;
int menuKey(int selection, u32 keyCode, u32 entries);

// The program's exit statuses: 0 when the export finished, when no device
// was found and when the user pressed Esc; 1 when it failed (a line
// "Error: " and its reason, or no FAT volume) or the command line was wrong.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;

// One run of the program on a terminal.
class LogExport {
public:
    LogExport(const LogExportArgs& args, const Ref<TerminalMan>& terminal);
    // The exit status.
    int run();

private:
    // Shows the menu; the chosen index, -1 when the user aborted.
    int chooseDevice(const Ref<TList<Ref<String>>>& devices);
    void drawDeviceMenu(const Ref<TList<Ref<String>>>& devices, int selection);
    void exportTo(const DeviceEntry& device);
    // The FAT volume of the device (on the whole device or its first
    // partition), after the lines that say where it was found; null when none.
    Ref<FATFileSystem> mountVolume(const DeviceEntry& device);
    void exportLogs(const Ref<FATFileSystem>& fs);
    // The log files of "/logs/" one after another into target, the file logName.
    void writeLogFiles(const Ref<FATStreamAccess>& target, const std::string& logName);
    void copyFile(const Ref<FATFileSystem>& fs);
    // Prints "Error: " and the reason; the run has failed.
    void fail(const std::string& reason);
    // Ends the program with that status: the terminal first goes back as it was.
    [[noreturn]] void leave(int status);

    LogExportArgs args;
    Ref<TerminalMan> terminal;
    Ref<Console> console;
    Ref<CharPrinter> out;
    Ref<Disk> disk;
    bool failed = false;
};
