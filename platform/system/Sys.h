#pragma once
#include <functional>
#include <string>
#include "Types.h"

// System information and commands, by the codes the callers use.
//   info 0: monotonic millisecond tick; 6: ticks per second (1000);
//   9: interrupt lines (those of the hardware link, else 0); 11: mask of
//   hardware to leave alone (0x40 UHCI, 0x80 OHCI, 0x100000 no interrupt lines);
//   40: 1 when hosted (the Linux default), 0 when booted (VELNAR_MACHINE names
//   a machine description); 0x20011: 1 for the command-line start.
//   command 0x4002: write one character (arg) to standard output;
//   0x4006: let other threads run (polling loops);
//   0x8002: end the process with exit status arg; 0x8003: 1 when the host asks us to end.
struct Sys {
    static constexpr u32 INFO_TICK = 0;
    static constexpr u32 INFO_TICKS_PER_SECOND = 6;
    static constexpr u32 INFO_IRQ_LINES = 9;
    static constexpr u32 INFO_HW_SKIP_MASK = 11;
    static constexpr u32 INFO_HOSTED = 40;
    static constexpr u32 INFO_COMMAND_LINE = 0x20011;
    static constexpr u32 CMD_PUT_CHAR = 0x4002;
    static constexpr u32 CMD_YIELD = 0x4006;
    static constexpr u32 CMD_EXIT = 0x8002;
    static constexpr u32 CMD_END_REQUESTED = 0x8003;

    static u64 info(u32 item);
    static u64 command(u32 code, u64 arg = 0);

    // Test and start-up settings.
    static void setInfo(u32 item, u64 value);                // fixes the answer to an item
    static void clearInfo(u32 item);                         // back to the real answer
    static void setTickSource(std::function<u64()> source);  // null: the real clock
    static void requestEnd();                                // what a host's end request sets
    // Large blocks come from the host and go back to it when freed, so that
    // a long run's memory stays that of the buffers it holds; called once at
    // start-up, before any thread.
    static void returnFreedMemory();
};

// Platform file names ("/logs/x", "/dev/floppy/0") live under the platform root.
struct Platform {
    // VELNAR_ROOT, or ~/.local/state/duplora.
    static std::string root();
    static std::string hostPath(const char* platformPath);
    // Creates a folder and its parents; true when it exists afterwards.
    static bool makeDirs(const std::string& hostDir, u32 mode = 0755);
};
