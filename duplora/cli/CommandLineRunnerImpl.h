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
    // Resolves source and targets; CONTINUE, or the status of the failure after its message.
    u32 resolveSelection();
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
