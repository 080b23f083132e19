#pragma once
#include <vector>
#include "CommandLineRunner.h"
#include "duplora/worker/CopyWorker.h"

class CommandLineRunnerImpl final : public CommandLineRunner {
public:
    void parse() override;
    void run() override;
    void help() override;
    void exit(u32 status) override;
    u32 parseOptions() override;
    u32 runCopy() override;
    Ref<OptionStore> options() override { return store; }

private:
    // printError, the help, and the usage status.
    u32 usageError(const Ref<String>& detail);
    // Prints the failed letters of a lock, releases what was taken; the lock status.
    u32 lockError(u32 textId, const Ref<String>& letters, const Ref<String>& drives = nullptr);
    // The steps of parseOptions; each gives CONTINUE, or the status of its
    // failure after its message.
    // One argument "-name:value" into the options.
    u32 parseArgument(const Ref<String>& arg);
    // -srcdrv: and -dstdrv:.
    u32 setDriveNumber(const Ref<String>& name, const Ref<String>& value, const Ref<String>& twice);
    // -dstvol:.
    u32 addTargetVolume(const Ref<String>& arg, const Ref<String>& value);
    // The mode and what names its source and target are given.
    u32 checkSelectionGiven();
    // The steps of runCopy; each gives CONTINUE, or the status of its failure
    // after its message.
    // Scans the drives and checks the drive numbers against them.
    u32 scanDrives();
    // Resolves source and targets.
    u32 resolveSelection();
    // The folder of the folder volume an image comes from or goes to exists.
    u32 checkImageFolder();
    // After "source image not found": the folder looked in and its images.
    void listSourceImages();
    // The words of a refused target: its size against what it needs.
    void sayTargetUnusable();
    // The images named, a copy onto its own source, the alignment and the
    // target image's time stamp.
    u32 checkSelection();
    // Locks the source for reading and the targets for writing.
    u32 lockForCopy();
    // Shows the progress until the task ends; true when the user ended it.
    bool followCopy();
    // Releases the volumes, prints the summary and the failure's words; the exit status.
    u32 finishRun(bool aborted);
    // The figures of the run, also of one that ended before its copy began.
    void printSummary(bool aborted);
    // An end request before the copy began: the summary and the abort status.
    u32 endedEarly();
    // The exit status that the summary's figures give.
    u32 copyStatus(bool aborted);
    // Notes the source's volumes that the engine copies every sector.
    void noteWholeCopies();

    Ref<OptionStore> store;
    Ref<CopyWorker> worker;
    // The source's volumes copied every sector, each with its reason, for the summary.
    std::vector<AreaInfo> wholeCopies;
};
