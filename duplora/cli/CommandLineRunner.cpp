// The command line's options: parsing, defaults, checks and help.
#include "CommandLineRunner.h"
#include "CommandLineRunnerImpl.h"
#include "Console.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"
#include "platform/system/Sys.h"
#include "platform/textio/StrConv.h"
#include "duplora/i18n/TextIds.h"

namespace {
// Ties one value of -mode: to the pair of types that parseArgument stores as SrcType and DstType;
// the defaults and the selection check both branch on that pair.
struct Mode {
    const char* name;
    u32 source, target;
};
// The value is compared exactly as typed, so D2I is found and d2i is not. There is no entry from
// image to image, so an image source always goes with a drive or partition target.
const Mode MODES[] = {{"D2D", DRIVE_TYPE, DRIVE_TYPE},         {"D2I", DRIVE_TYPE, IMAGE_TYPE},
                      {"D2P", DRIVE_TYPE, PARTITION_TYPE},     {"P2D", PARTITION_TYPE, DRIVE_TYPE},
                      {"P2P", PARTITION_TYPE, PARTITION_TYPE}, {"P2I", PARTITION_TYPE, IMAGE_TYPE},
                      {"I2D", IMAGE_TYPE, DRIVE_TYPE},         {"I2P", IMAGE_TYPE, PARTITION_TYPE}};

// One switch that takes ON or OFF and is stored as 1 or 0 under its option. The name is matched
// against the argument, while the text is only shown.
struct Switch {
    const char* name;
    u32 option;
    const char* text;  // the switch as error texts show it
};
// The names must stay in capitals here, because parseArgument turns the typed name into capitals
// before it compares. A new plain switch needs only a row in this table, plus a default below if
// one is wanted.
const Switch ON_OFF[] = {{"VERIFY", Opt::Verify, "-verify:"},
                         {"LEAN", Opt::LeanCopy, "-lean:"},
                         {"FREESPACE", Opt::Interpartitions, "-freespace:"},
                         {"SWAPFILES", Opt::BackupTempFiles, "-swapfiles:"},
                         {"TIMESTAMP", Opt::TimeStamp, "-timestamp:"},
                         {"COMPRESSION", Opt::Compression, "-Compression:"},
                         {"RAW", Opt::RawImage, "-RAW:"},
                         {"DEFRAG", Opt::Defragment, "-defrag:"},
                         {"RESIZEINFO", Opt::ResizeInfo, "-resizeinfo:"}};

Ref<String> join(u32 id, const char* rest) { return uiText(id)->concat(rest); }
Ref<String> join(u32 id, const Ref<String>& rest) { return uiText(id)->concat(rest); }
}

// An option that is already defined keeps its value, even when that value is 0. So an earlier call
// wins over a later one, and arguments win over defaults.
void setIfUndefined(const Ref<OptionStore>& store, u32 option, u32 value) {
    if (!store->isDefined(option)) store->setNumber(option, value);
}

// Must run after all arguments are stored: the defaults depend on the chosen mode and on -raw:,
// and the check for options given twice relies on isDefined, which a default set earlier would
// already satisfy.
void applyCommandLineDefaults(const Ref<OptionStore>& s) {
    // These hold for every mode. An explicit -verify:on has stored 1 by now and is left alone.
    const std::pair<u32, u32> always[] = {{Opt::Verify, 0},
                                          {Opt::Animation, 1},
                                          {Opt::BriskCopy, 1},
                                          {Opt::GentleRead, 1},
                                          {Opt::CachedMem, 1},
                                          {Opt::SharedMem, 1},
                                          {Opt::Vss, 1},
                                          {Opt::VolumesUsable, 1},
                                          {Opt::SrcCooldown, 0},
                                          {Opt::SrcArea, 0},
                                          {Opt::DstCooldown, 0},
                                          {Opt::DstArea, 0},
                                          {Opt::ErrorThresholdActive, 0},
                                          {Opt::ErrorThresholdValue, 4096}};
    for (const auto& v : always) setIfUndefined(s, v.first, v.second);
    u32 source = u32(s->getNumber(Opt::SrcType)), target = u32(s->getNumber(Opt::DstType));
    setIfUndefined(s, Opt::Align1MiB, 0);
    // The source is tested first, so I2D and I2P take only this default and the two groups for
    // image targets are left to D2I and P2I.
    if (source == IMAGE_TYPE) {
        setIfUndefined(s, Opt::Defragment, 0);
    } else if (target == IMAGE_TYPE) {
        setIfUndefined(s, Opt::TimeStamp, 1);
        // An image counts as raw only when -raw:on was given; undefined and 0 both lead here.
        // RawImage is then defined as 0 for later readers.
        if (!s->isDefined(Opt::RawImage) || s->getNumber(Opt::RawImage) == 0) {
            for (auto v : {std::pair<u32, u32>{Opt::SkipUnused, 1},
                           {Opt::RawImage, 0},
                           {Opt::Compression, 0},
                           {Opt::BackupTempFiles, 0},
                           {Opt::ResizeInfoToo, 1},
                           {Opt::ResizeInfo, 1},
                           {Opt::Interpartitions, 0}})
                setIfUndefined(s, v.first, v.second);
        } else {
            // A raw image takes the opposite defaults for unused space, swap files and resize
            // information. With -raw:on alone SkipUnused becomes 0, but with -raw:on and -lean:on
            // it stays 1, since parseArgument has already defined it.
            for (auto v : {std::pair<u32, u32>{Opt::LeanCopy, 0},
                           {Opt::SkipUnused, 0},
                           {Opt::Compression, 0},
                           {Opt::ResizeInfoToo, 0},
                           {Opt::ResizeInfo, 0},
                           {Opt::BackupTempFiles, 1},
                           {Opt::Interpartitions, 1}})
                setIfUndefined(s, v.first, v.second);
        }
    } else {
        // Reached when neither side is an image: D2D, D2P, P2D and P2P.
        for (auto v : {std::pair<u32, u32>{Opt::Defragment, 0},
                       {Opt::LeanCopy, 1},
                       {Opt::SkipUnused, 1},
                       {Opt::Interpartitions, 0}})
            setIfUndefined(s, v.first, v.second);
    }
}

void printError(const Ref<String>& detail) {
    if (!detail) return;
    consolePrinter()->str(uiText(Txt::Error)).str(": ").str(detail).endl().flush();
}

Ref<CommandLineRunner> CommandLineRunner::create() { return Ref<CommandLineRunner>(new CommandLineRunnerImpl()); }

// Returns to the caller only for CONTINUE. Help also ends the process, with status 0, because OK
// is a different value from CONTINUE.
void CommandLineRunnerImpl::parse() {
    u32 status = parseOptions();
    if (status != ExitStatus::CONTINUE) exit(status);
}

void CommandLineRunnerImpl::run() { exit(runCopy()); }

void CommandLineRunnerImpl::help() { consolePrinter()->str(helpText(languageCode())).endl().flush(); }

// This member hides the C library's exit inside the class, so parse and run end here. The flush
// comes first, as text still held by the printer could not be written once the process has ended.
void CommandLineRunnerImpl::exit(u32 status) {
    consolePrinter()->flush();
    Sys::command(Sys::CMD_EXIT, status);
}

namespace {
// Exclusive upper bound for drive numbers: 4294967294 is the highest one accepted. It is 64 bits
// wide so that it compares with the parsed number before anything is narrowed.
constexpr u64 NO_DRIVE = 0xFFFFFFFF;
// the longest file name a FAT or NTFS volume takes
constexpr u32 MAX_IMAGE_FILE_NAME = 255;

// Takes exactly one letter in either case, so "c" passes while "C:", an empty value and null do
// not. The length is tested before the first character is read.
bool isVolumeLetter(const Ref<String>& v) {
    if (!v || v->length() != 1) return false;
    char c = char(v->toUpper()->charAt(0));
    return c >= 'A' && c <= 'Z';
}
}  // namespace

// Prints the detail, then the help, and hands back the status, so that a caller can report and
// leave in a single return statement.
u32 CommandLineRunnerImpl::usageError(const Ref<String>& detail) {
    printError(detail);
    help();
    return ExitStatus::USAGE;
}

// Gets its result in a fixed order: new store, texts, banner, arguments, defaults, check. The
// store is created anew on each call, so options of an earlier call do not count as given twice.
// The texts are loaded before anything is printed or reported.
u32 CommandLineRunnerImpl::parseOptions() {
    store = OptionStore::create(OptionStore::COUNT);
    loadTexts();
    Ref<CharPrinter> con = consolePrinter();
    // A settings line that is null or empty is left out, without a blank line in its place.
    for (u32 n : {10u, 11u, 13u})
        if (Ref<String> l = settingsLine(n); l && !l->isEmpty()) con->str(l).endl();
    con->endl();
    for (u32 n : {0u, 1u, 2u, 3u})
        if (Ref<String> l = settingsLine(n); l && !l->isEmpty()) con->str(l).endl();
    con->endl();

    // Index 0 is the program's own name. The first argument that does not give CONTINUE ends the
    // loop, so whatever follows -help is not looked at.
    for (u32 a = 1; a < argumentCount(); ++a)
        if (u32 status = parseArgument(argumentAt(a)); status != ExitStatus::CONTINUE) return status;
    // The defaults come before the check because the check reads TimeStamp to work out how long an
    // image name may be.
    applyCommandLineDefaults(store);
    return checkSelectionGiven();
}

// Splits an argument into name and value and stores it. The name is trimmed and put in capitals,
// the value only trimmed: "-srcimg: Foo" gives SRCIMG and "Foo".
u32 CommandLineRunnerImpl::parseArgument(const Ref<String>& arg) {
    if (arg->charAt(0) != '-') return usageError(join(Txt::NotAnOption, arg));
    Ref<String> rest = arg->substring(1);
    // ALL_ONES32 means that there is no colon. The whole rest is then the name and the value is
    // empty, which is how -help gets through.
    u32 colon = rest->indexOf(':');
    Ref<String> name = trimString(colon == ALL_ONES32 ? rest : rest->substring(0, colon))->toUpper();
    Ref<String> value = trimString(colon == ALL_ONES32 ? String::create("") : rest->substring(colon + 1));
    Ref<String> twice = uiText(Txt::OptionTwice)->concat(" -")->concat(name)->concat(":");

    if (name->equals("MODE")) {
        // Testing SrcType alone is enough, since both types are stored together below.
        if (store->isDefined(Opt::SrcType)) return usageError(twice);
        const Mode* found = nullptr;
        for (const Mode& m : MODES)
            if (value->equals(m.name)) found = &m;
        if (!found) return usageError(uiText(Txt::UnknownMode));
        store->setNumber(Opt::SrcType, found->source);
        store->setNumber(Opt::DstType, found->target);
        return ExitStatus::CONTINUE;
    }
    if (name->equals("SRCDRV") || name->equals("DSTDRV")) return setDriveNumber(name, value, twice);
    if (name->equals("SRCVOL") || name->equals("SRCIMG") || name->equals("DSTIMG")) {
        u32 option = name->equals("SRCVOL")   ? Opt::SrcLetter
                     : name->equals("SRCIMG") ? Opt::SrcImageName
                                              : Opt::DstImageName;
        if (store->isDefined(option)) return usageError(twice);
        // Only the letter can be judged at this point. The length of an image name is checked in
        // checkSelectionGiven, because its limit depends on -timestamp:, which may come later on
        // the command line.
        if (option == Opt::SrcLetter && !isVolumeLetter(value)) return usageError(join(Txt::NotAVolumeLetter, arg));
        store->setString(option, value);
        return ExitStatus::CONTINUE;
    }
    if (name->equals("DSTVOL")) return addTargetVolume(arg, value);
    const Switch* sw = nullptr;
    for (const Switch& s : ON_OFF)
        if (name->equals(s.name)) sw = &s;
    if (sw) {
        if (store->isDefined(sw->option)) return usageError(twice);
        // ON and OFF must be in capitals; an empty value, as from a bare -verify, is refused as
        // well.
        bool on = value->equals("ON");
        if (!on && !value->equals("OFF")) return usageError(join(Txt::NotOnOrOff, sw->text));
        store->setNumber(sw->option, on ? 1 : 0);
        // Stores the companion option along with LeanCopy, so that the defaults cannot contradict
        // the switch: with D2I and -lean:off, SkipUnused stays 0 instead of becoming 1.
        if (sw->option == Opt::LeanCopy) store->setNumber(Opt::SkipUnused, on ? 1 : 0);
        // The resize information is kept in two options, one per kind of record.
        if (sw->option == Opt::ResizeInfo) store->setNumber(Opt::ResizeInfoToo, on ? 1 : 0);
        return ExitStatus::CONTINUE;
    }
    if (name->equals("HELP")) {
        // OK is not CONTINUE, so parseOptions stops here without checking for a mode or a source.
        help();
        return ExitStatus::OK;
    }
    return usageError(uiText(Txt::UnknownOption)->concat(" ")->concat(name));
}

// Serves -srcdrv: and -dstdrv:. The source is a single number and refuses a second one at once;
// targets are gathered in a list, so that a repeated drive and a second drive get different
// messages.
u32 CommandLineRunnerImpl::setDriveNumber(const Ref<String>& name, const Ref<String>& value, const Ref<String>& twice) {
    bool src = name->equals("SRCDRV");
    if (src && store->isDefined(Opt::SrcPhysDrive)) return usageError(twice);
    bool ok = false;
    // Parsed as 64 bits so that the range test sees the full number: 4294967296 cut to 32 bits
    // would be drive 0.
    u64 n = StrConv::num(value, 10, &ok);
    // a number that only fits modulo 2^32 would name another drive
    if (!ok || value->isEmpty() || n >= NO_DRIVE)
        return usageError(uiText(Txt::NotADriveNumber)->concat("-")->concat(name)->concat(":"));
    if (src) {
        store->setNumber(Opt::SrcPhysDrive, n);
        return ExitStatus::CONTINUE;
    }
    std::vector<u64> list =
        store->isDefined(Opt::DstPhysDrive) ? store->getNumberList(Opt::DstPhysDrive) : std::vector<u64>{};
    // Looked for before the new number is added. Drive 1 given twice is reported as a repeated
    // target, while 1 and then 2 reaches the message that only one target is allowed.
    for (u64 v : list)
        if (v == n) return usageError(join(Txt::TargetTwice, "-dstdrv:"));
    list.push_back(n);
    store->setNumberList(Opt::DstPhysDrive, list);
    if (list.size() > 1) return usageError(uiText(Txt::OneTargetOnly));
    return ExitStatus::CONTINUE;
}

// Follows the same steps as the target part of setDriveNumber, with letters in place of numbers.
// The list is read only if defined, and otherwise starts empty.
u32 CommandLineRunnerImpl::addTargetVolume(const Ref<String>& arg, const Ref<String>& value) {
    if (!isVolumeLetter(value)) return usageError(join(Txt::NotAVolumeLetter, arg));
    std::vector<Ref<String>> list =
        store->isDefined(Opt::DstLetter) ? store->getStringList(Opt::DstLetter) : std::vector<Ref<String>>{};
    for (const Ref<String>& v : list)
        if (v && v->equals(value)) return usageError(join(Txt::TargetTwice, "-dstvol:"));
    list.push_back(value);
    store->setStringList(Opt::DstLetter, list);
    if (list.size() > 1) return usageError(uiText(Txt::OneTargetOnly));
    return ExitStatus::CONTINUE;
}

// Every kind of source and target comes with what names it.
u32 CommandLineRunnerImpl::checkSelectionGiven() {
    // Has to come first, as all the tests below depend on the two types.
    if (!store->isDefined(Opt::SrcType) || !store->isDefined(Opt::DstType)) return usageError(uiText(Txt::NoMode));
    u32 source = u32(store->getNumber(Opt::SrcType)), target = u32(store->getNumber(Opt::DstType));
    if (source == DRIVE_TYPE && !store->isDefined(Opt::SrcPhysDrive)) return usageError(uiText(Txt::NoSourceDrive));
    // A partition is named by its letter, or by a drive together with a partition. A drive alone,
    // as in P2I with -srcdrv:0, gets its own message instead of the one for a missing volume.
    if (source == PARTITION_TYPE && !store->isDefined(Opt::SrcLetter)) {
        if (store->isDefined(Opt::SrcPhysDrive) && !store->isDefined(Opt::SrcPart))
            return usageError(uiText(Txt::SourcePartitionByDrive));
        if (!store->isDefined(Opt::SrcPhysDrive)) return usageError(uiText(Txt::NoSourceVolume));
    }
    // For an image the letter names the volume that holds the file, so -srcvol: is needed here
    // too.
    if (source == IMAGE_TYPE && !store->isDefined(Opt::SrcLetter)) return usageError(uiText(Txt::NoSourceImageVolume));
    if (target == DRIVE_TYPE && !store->isDefined(Opt::DstPhysDrive)) return usageError(uiText(Txt::NoTargetDrive));
    if (target == PARTITION_TYPE && !store->isDefined(Opt::DstLetter)) {
        if (store->isDefined(Opt::DstPhysDrive) && !store->isDefined(Opt::DstPart))
            return usageError(uiText(Txt::TargetPartitionByDrive));
        if (!store->isDefined(Opt::DstPhysDrive)) return usageError(uiText(Txt::NoTargetVolume));
    }
    if (target == IMAGE_TYPE && !store->isDefined(Opt::DstLetter)) return usageError(uiText(Txt::NoTargetImageVolume));
    // A name that no volume can hold as one file name, with its extension
    // and, for a new image, its time stamp.
    for (u32 option : {Opt::SrcImageName, Opt::DstImageName}) {
        Ref<String> n = store->isDefined(option) ? store->getString(option) : nullptr;
        // The limit is 255 - 4 = 251 characters, and 251 - 15 = 236 for a target image with a time
        // stamp. The stamp is on by default for image targets, so 236 applies unless
        // -timestamp:OFF is given. A name of exactly the limit passes.
        u32 room =
            MAX_IMAGE_FILE_NAME - 4 - (option == Opt::DstImageName && store->getNumber(Opt::TimeStamp) != 0 ? 15 : 0);
        if (n && n->length() > room)
            return usageError(
                uiText(Txt::ImageNameTooLong)->concat(option == Opt::SrcImageName ? "-srcimg:" : "-dstimg:"));
    }
    // Without a name the image would be called ".img".
    if (target == IMAGE_TYPE && (!store->isDefined(Opt::DstImageName) || !store->getString(Opt::DstImageName) ||
                                 store->getString(Opt::DstImageName)->isEmpty()))
        return usageError(uiText(Txt::NoTargetImageName));
    return ExitStatus::CONTINUE;
}
