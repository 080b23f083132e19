#pragma once
#include "duplora/core/OptionStore.h"

// Exit statuses of the command line.
struct ExitStatus {
    static constexpr u32 OK = 0;       // copy done without errors, or help shown
    static constexpr u32 USAGE = 1;    // bad or missing options
    static constexpr u32 RESOLVE = 2;  // drives not found, or source and target overlap
    static constexpr u32 LOCK = 3;     // volumes in use
    static constexpr u32 COPY = 4;     // the copy failed or had errors
    static constexpr u32 ABORTED = 5;  // the copy was stopped by an end request (Ctrl-C)
    static constexpr u32 IMAGE = 6;    // an image of the target name exists already, or the source image is missing
    static constexpr u32 DAMAGED = 7;  // the source image is damaged or incomplete; nothing was written
    static constexpr u32 CONTINUE = 0xFFFFFFFF;  // not an end: parsing went through
};

// The hosted command line: reads the options from the console's arguments,
// runs one copy and ends the process with its exit status.
class CommandLineRunner : public virtual Object {
public:
    static Ref<CommandLineRunner> create();

    // Reads the options; ends the process after an error or the help.
    virtual void parse() = 0;
    // Runs the copy and ends the process.
    virtual void run() = 0;
    virtual void help() = 0;
    virtual void exit(u32 status) = 0;

    // The two halves without the end of the process: the exit status, or CONTINUE.
    virtual u32 parseOptions() = 0;
    virtual u32 runCopy() = 0;
    virtual Ref<OptionStore> options() = 0;
};

// Fills in every option the arguments left undefined.
void applyCommandLineDefaults(const Ref<OptionStore>& store);
void setIfUndefined(const Ref<OptionStore>& store, u32 option, u32 value);
// Prints one console line: text 641, ": ", detail (nothing for null).
void printError(const Ref<String>& detail);
// The help text of a language, Latin-1, ending with a line end.
std::string helpText(const Ref<String>& languageCode);
// The command line's whole life: console, options, copy; the exit status.
int commandLineMain(int argc, char** argv);
