#include "MessageDialogs.h"
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"

namespace {
MessageDialog::Setup plain(u32 title, u32 icon, std::vector<MessageDialog::Line> lines, std::vector<u32> buttons) {
    MessageDialog::Setup s;
    s.title = title;
    s.icon = icon;
    s.lines = std::move(lines);
    s.buttons = std::move(buttons);
    return s;
}

MessageDialog::Setup of(DialogKind kind, u32 title, u32 icon, std::vector<MessageDialog::Line> lines,
                        std::vector<u32> buttons) {
    MessageDialog::Setup s = plain(title, icon, std::move(lines), std::move(buttons));
    s.kind = kind;
    return s;
}

MessageDialog::Line words(const Ref<String>& text) { return MessageDialog::Line{text, false}; }
}

void showStartDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(186, StdDialog::INFORMATION,
                                      {textLine(187, true), textLine(188), textLine(189), textLine(190), textLine(191),
                                       textLine(192), words(String::create("")), textLine(195)},
                                      {196}));
}

void showWindowServerDialog(const Ref<Frame>& parent) {
    MessageDialog::open(
        parent, of(DialogKind::WindowServer, 519, StdDialog::INFORMATION, {textLine(520), textLine(521)}, {522}));
}

void showAboutDialog(const Ref<Frame>& parent) {
    std::vector<MessageDialog::Line> lines;
    auto present = [](u32 n) { return settingsLine(n) != nullptr; };
    auto filled = [](u32 n) { return settingsLine(n) && settingsLine(n)->length() > 0; };
    if (present(10)) lines.push_back({settingsLine(10), true});
    for (u32 n : {11u, 12u, 13u, 15u})
        if (n == 13 ? filled(n) : present(n)) lines.push_back(words(settingsLine(n)));
    bool block = false;
    for (u32 n = 4; n <= 9; ++n) block = block || filled(n);
    if (block) {
        lines.push_back(words(String::create("")));
        if (filled(4)) lines.push_back({settingsLine(4), true});
        for (u32 n = 5; n <= 9; ++n)
            if (filled(n)) lines.push_back(words(settingsLine(n)));
    }
    lines.push_back(words(String::create("")));
    if (present(16)) lines.push_back({settingsLine(16), true});
    for (u32 n = 17; present(n); ++n) lines.push_back(words(settingsLine(n)));
    MessageDialog::open(parent, of(DialogKind::About, 161, StdDialog::INFORMATION, lines, {162}));
    DialogDispatcher::instance()->setLogoAnimation(true);
}

void showCancelCopyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool severalTargets) {
    MessageDialog::Setup s = of(DialogKind::CancelCopy, 111, StdDialog::QUESTION,
                                {textLine(112), textLine(severalTargets ? 114 : 113)}, {115, 116});
    s.kept = listener;
    MessageDialog::open(parent, s);
}

void showCancelVerifyDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener) {
    MessageDialog::Setup s = of(DialogKind::CancelVerify, 117, StdDialog::QUESTION,
                                {textLine(118), textLine(119), textLine(120)}, {121, 122});
    s.kept = listener;
    MessageDialog::open(parent, s);
}

void showQuitDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener, bool offerNewSession) {
    MessageDialog::Setup s = of(DialogKind::Quit, 123, StdDialog::QUESTION, {textLine(124)}, {125, 126});
    s.kept = listener;
    s.flag = offerNewSession;
    MessageDialog::open(parent, s);
}

void showCopyErrorDialog(const Ref<Frame>& parent, u32 code, u32 sourceType, u32 targetType) {
    std::vector<MessageDialog::Line> lines;
    if (targetType == IMAGE_TYPE) lines.push_back(textLine(441));
    else if (sourceType == IMAGE_TYPE) lines.push_back(textLine(442));
    switch (code & 0x7FFFFFFFu) {
    case 0x1000:
        lines.push_back(textLine(443));
        lines.push_back(textLine(444));
        break;
    case 0x1001: lines.push_back(textLine(443)); break;
    case 0x1002: lines.push_back(textLine(445)); break;
    case 0x1003: lines.push_back(textLine(446)); break;
    case 0x1004: lines.push_back(textLine(447)); break;
    default: break;
    }
    MessageDialog::Setup s = of(DialogKind::CopyError, 440, StdDialog::QUESTION, lines, {448, 449});
    s.code = code;
    MessageDialog::open(parent, s);
}

void showCopyProblemsDialog(const Ref<Frame>& parent) {
    MessageDialog::Line empty = words(String::create(""));
    MessageDialog::open(parent, of(DialogKind::CopyProblems, 348, StdDialog::INFORMATION,
                                   {textLine(350, true), empty, textLine(351), textLine(352), textLine(353), empty,
                                    textLine(354), textLine(355)},
                                   {356, 357}));
}

void showCopyFinishedDialog(const Ref<Frame>& parent, const Ref<DialogListener>& listener) {
    // a cancel question still open when the copy ends goes away
    MessageDialog::closeKind(DialogKind::CancelCopy);
    MessageDialog::closeKind(DialogKind::CancelVerify);
    MessageDialog::Setup s = of(DialogKind::CopyFinished, 268, StdDialog::QUESTION,
                                {textLine(269), textLine(270), textLine(271)}, {272, 273, 274});
    s.kept = listener;
    MessageDialog::open(parent, s);
}

void showSnapshotVerifyDialog(const Ref<Frame>& parent, u32 targetType) {
    bool image = targetType == IMAGE_TYPE;
    MessageDialog::open(parent, of(DialogKind::SnapshotVerify, 499, StdDialog::INFORMATION,
                                   {textLine(image ? 500 : 502, true), textLine(image ? 501 : 503, true)}, {504}));
}

void showReadLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters, bool leanNote, u32,
                              u32 targetType) {
    const std::string& l = letters ? letters->str() : std::string();
    std::string head;
    if (l.size() > 1) {
        head = uiText(314)->str();
        for (size_t i = 0; i < l.size(); ++i) head += (i ? " / " : "") + std::string(1, l[i]) + ":";
        head += " " + uiText(316)->str();
    } else {
        head = uiText(310)->str() + l + ": " + uiText(312)->str();
    }
    std::vector<MessageDialog::Line> lines = {
        {String::create(head), true}, textLine(318), textLine(319), textLine(leanNote ? 321 : 320)};
    if (targetType == IMAGE_TYPE) {
        lines.push_back(words(String::create("")));
        lines.push_back(textLine(537, true));
        lines.push_back(textLine(538));
    }
    MessageDialog::open(parent, of(DialogKind::ReadLockFailed, 309, StdDialog::QUESTION, lines, {322, 323, 324}));
}

void showWriteLockFailedDialog(const Ref<Frame>& parent, const Ref<String>& letters) {
    const std::string& l = letters ? letters->str() : std::string();
    std::string head;
    if (l.size() > 1) {
        head = uiText(314)->str();
        for (char c : l) head += std::string(1, c) + ": ";
        head += uiText(317)->str();
    } else {
        head = uiText(310)->str() + l + ": " + uiText(313)->str();
    }
    MessageDialog::open(parent, of(DialogKind::WriteLockFailed, 309, StdDialog::QUESTION,
                                   {{String::create(head), true}, textLine(318), textLine(319)}, {322, 324}));
}

void showAreaErrorDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(216, StdDialog::INFORMATION,
                                      {textLine(217, true), textLine(218), textLine(219), textLine(220)}, {221}));
}

void showNoSourceDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(222, StdDialog::INFORMATION, {textLine(223, true)}, {224}));
}

void showNoTargetDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(225, StdDialog::INFORMATION, {textLine(226, true)}, {227}));
}

void showNoSourcePartitionDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(228, StdDialog::INFORMATION, {textLine(229, true)}, {230}));
}

void showNoTargetPartitionDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(231, StdDialog::INFORMATION, {textLine(232, true)}, {233}));
}

void showSameDriveDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(325, StdDialog::QUESTION, {textLine(326), textLine(327)}, {328}));
}

void showImageTargetErrorDialog(const Ref<Frame>& parent, u32 code) {
    std::vector<MessageDialog::Line> lines = {textLine(434)};
    u32 reason = code == 0x1000 || code == 0x1001 ? 435
                 : code == 0x1002                 ? 436
                 : code == 0x1003                 ? 437
                 : code == 0x1004                 ? 438
                                                  : 0;
    if (reason) lines.push_back(textLine(reason));
    MessageDialog::open(parent, plain(433, StdDialog::QUESTION, lines, {439}));
}

void showDriveTooLargeDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(523, StdDialog::INFORMATION, {textLine(524), textLine(525)}, {526}));
}

void showImageDriveDialog(const Ref<Frame>& parent, bool stateTwo, bool onTargetPage) {
    std::vector<MessageDialog::Line> lines = {textLine(530, true)};
    if (!stateTwo) lines.push_back(textLine(onTargetPage ? 532 : 531));
    lines.push_back(textLine(533));
    lines.push_back(textLine(534));
    if (!stateTwo && !onTargetPage) lines.push_back(textLine(535));
    MessageDialog::open(
        parent, plain(stateTwo ? 528 : 529, stateTwo ? StdDialog::WARNING : StdDialog::INFORMATION, lines, {526}));
}

void showBlockMismatchDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(592, StdDialog::INFORMATION, {textLine(593, true)}, {594}));
}

void showResizeImpossibleDialog(const Ref<Frame>& parent) {
    MessageDialog::open(parent, plain(634, MessageDialog::NO_ICON, {textLine(635), textLine(636)}, {637}));
}
