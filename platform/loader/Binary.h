#pragma once
#include <string>
#include <vector>
#include "platform/system/String.h"
#include "ProgramRun.h"

// Starting the platform's programs. Platform program names ("resize2fs.exe")
// map to host programs in one table (ProgramTable.cpp); programs run with an
// argument vector, never through a shell.
struct Binary {
    // Starts the program with the arguments (the program itself is not among
    // them). The priority is recorded only. The result numbers the run for
    // wait; 0 when the program is unknown or cannot be started.
    static u32 create(const Ref<String>& program, u32 priority = 0, const Ref<String>* args = nullptr,
                      u32 argCount = 0);
    static u32 create(const char* program, u32 priority = 0, const Ref<String>* args = nullptr, u32 argCount = 0);
    // Runs the program to its end; its exit status, -1 when it did not start.
    static s32 call(const Ref<String>& program, u32 priority, const Ref<String>* args, u32 argCount);
    // Waits for a run that create started and collects its exit status (0
    // success); -1 for an unknown number. Once collected, the number is gone.
    // With a time-out that passes first, -2 and the run stays.
    static s32 wait(u32 run, u32 timeoutMs = ALL_ONES32);

    // The program's own arguments; argument 0 is the program name. Our real
    // main records them with setArgs.
    static void setArgs(int argc, char** argv);
    static u32 argCount();
    static Ref<String> arg(u32 index);  // null past the end

    // Loads a plug-in library by its plain name ("usbstorage" or
    // "usbstorage.dll" is libusbstorage.so) from the install's own folders
    // (the program's folder, then the library folder beside it) and nowhere
    // else; it stays loaded. False when the name is not plain or the file will
    // not load.
    static bool load(const Ref<String>& library);
    // The address of an extern "C" export of a library that load accepted
    // (loading it first when needed); null when there is none.
    static void* info(const Ref<String>& library, const char* exportName);
    static void* info(const Ref<String>& library, const Ref<String>& exportName) {
        return exportName ? info(library, exportName->cstr()) : nullptr;
    }
    // The install's folders: our programs, and our libraries beside them in
    // ../lib; without a trailing "/".
    static std::string programFolder();
    static std::string libraryFolder();
};

// A row of the program table: the platform name, the host program, and, for
// programs that the platform builds around a host tool, the launcher that
// runs it (null: the host program is started with the arguments as given).
struct ProgramRow {
    const char* platformName;  // null ends the table
    const char* hostName;
    Ref<ProgramRun> (*launch)(const std::string& hostPath, const std::vector<std::string>& args);
};

extern const ProgramRow programTable[];
// The row of a platform program name (letter case ignored); null when none.
const ProgramRow* findProgram(const Ref<String>& platformName);
