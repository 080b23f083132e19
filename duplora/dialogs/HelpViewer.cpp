#include "duplora/i18n/TextIds.h"
#include "HelpViewer.h"
#include "widgets/View.h"
#include <vector>
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/help/HelpTopic.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "platform/system/EmbFile.h"
#include "platform/textio/StdIO.h"
#include "windowsys/windowing/Events.h"
#include "widgets/Container.h"
#include "widgets/ImageField.h"
#include "widgets/Label.h"
#include "widgets/Link.h"
#include "widgets/MultiTextLabel.h"
#include "widgets/ScrollView.h"

namespace {
constexpr u32 HELP_FRAME_FLAGS = 0x63;
constexpr u32 HELP_BACKGROUND = 0xffffe1;

// Process-wide slots, never destroyed: the window system goes away before
// static destructors would run.
Ref<Frame>& theFrame = *new Ref<Frame>();
Ref<String>& lastTopic = *new Ref<String>();
// Components hold their widgets weakly: the topic on screen keeps its own.
std::vector<Ref<Object>>& shownWidgets = *new std::vector<Ref<Object>>();
// The previous topic's widgets live until the next change: a link that was
// clicked is still posting its event while its topic is replaced.
std::vector<Ref<Object>>& retiredWidgets = *new std::vector<Ref<Object>>();

// Names in topic files are plain names of the embedded file system: nothing
// a topic says may reach another folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find("..") != std::string::npos) return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

void logRefused(const char* what, const std::string& name) {
    StdIO::out()->str("help: ").str(what).str(" name refused: ").str(name.c_str()).endl();
}

Ref<WinFont> fontFor(bool bold) { return bold ? uiResources().boldFont : uiResources().normalFont; }

// Clicks on links and Esc in the help window.
class HelpLinkHandler : public EventHdlr {
public:
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<ActionEv> action = ActionEv::cast(ev)) {
            // The link's action carries the linked topic's name as its source.
            if (Ref<String> topic = refCast<String>(action->source())) showHelpTopic(topic);
            return;
        }
        Ref<KeyEv> key = KeyEv::cast(ev);
        if (key && key->id() == KeyEv::PRESSED && key->code() == Key::ESC && theFrame) theFrame->setVisible(false);
    }
};

Ref<HelpLinkHandler>& linkHandler = *new Ref<HelpLinkHandler>();

// The topic's column of blocks: for the window's width it is as tall as its
// blocks want, so a topic taller than the window scrolls instead of being cut.
class TopicColumn : public BoxLayout {
public:
    TopicColumn() : BoxLayout(false) {}
    u32 heightForWidth(const Ref<Comp>& comp, u32 width) override { return size(comp, 1, Dim(width, 0)).h; }
};

Ref<TVector<Ref<String>>> toLines(const std::vector<Ref<String>>& lines) {
    Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create(u32(lines.size()));
    for (u32 i = 0; i < v->size(); ++i) v->set(i, lines[i]);
    return v;
}

Ref<ContainerInt> textBlock(const std::vector<Ref<String>>& lines, const HelpBlock& b) {
    Ref<MultiTextLabel> label = MultiTextLabel::create(toLines(lines), b.alignment);
    if (Ref<WinFont> f = fontFor(b.bold)) label->setFont(f);
    return label;
}

// The widget of one block, or null when the block shows nothing.
Ref<ContainerInt> widgetFor(const HelpBlock& b) {
    switch (b.kind) {
    case HelpBlockKind::Title: {
        Ref<Label> label = Label::create(String::create(b.text.empty() ? std::string() : b.text[0]));
        if (uiResources().largeFont) label->setFont(uiResources().largeFont);
        label->comp()->setAlignment(b.alignment, Comp::ALIGN_TOP);
        return label;
    }
    case HelpBlockKind::Txt: {
        if (!isPlainName(b.file)) {
            logRefused("text file", b.file);
            return nullptr;
        }
        std::vector<Ref<String>> lines = readTextLines(String::create(b.file));
        if (lines.empty()) return nullptr;
        return textBlock(lines, b);
    }
    case HelpBlockKind::Str: {
        std::vector<Ref<String>> lines;
        for (const std::string& l : b.text) lines.push_back(String::create(l));
        return textBlock(lines, b);
    }
    case HelpBlockKind::Img: {
        if (!isPlainName(b.file)) {
            logRefused("picture", b.file);
            return nullptr;
        }
        Ref<Image> image = loadGif(String::create(b.file));
        if (!image) return nullptr;
        // A picture keeps its own size; a row around it places it.
        Ref<ImageField> field = ImageField::create(image);
        field->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        shownWidgets.push_back(Ref<Object>(field.get()));
        Ref<Comp> row = Comp::create();
        row->setLayout(HLayout::create());
        row->setAlignment(b.alignment, Comp::ALIGN_TOP);
        row->add(field);
        return row;
    }
    case HelpBlockKind::Lnk: {
        if (!isPlainName(b.file)) {
            logRefused("linked topic", b.file);
            return nullptr;
        }
        Ref<Link> link = Link::create(String::create(b.text.empty() ? std::string() : b.text[0]));
        if (uiResources().normalFont) link->setFont(uiResources().normalFont);
        if (!linkHandler) linkHandler = Ref<HelpLinkHandler>(new HelpLinkHandler());
        link->eventNode()->add(linkHandler);
        link->setAction(Ref<Event>(new ActionEv(0, String::create(b.file))));
        link->comp()->setInsets(0, 4, 0, 4);
        return link;
    }
    }
    return nullptr;
}

}  // namespace

Ref<Frame> helpFrame() { return theFrame; }

void showHelpTopic(const Ref<String>& topic) {
    if (!topic) return;
    if (!isPlainName(topic->str())) {
        logRefused("topic", topic->str());
        return;
    }
    Ref<String> file = String::create(helpTopicFile(topic->str(), languageCode()->str()));
    Ref<EmbFile> in = EmbFile::open(file);
    if (!in) {
        StdIO::out()->str("help topic not found: ").str(file).endl();
        return;
    }
    if (theFrame && lastTopic && lastTopic->equalsExact(file)) {
        theFrame->setVisible(true);
        theFrame->layoutPass();
        return;
    }
    lastTopic = file;
    bool created = !theFrame;
    if (created) {
        theFrame = Frame::create(uiText(Txt::HelpTitle), HELP_FRAME_FLAGS);
    } else {
        theFrame->content()->removeAll();
    }
    retiredWidgets = std::move(shownWidgets);
    shownWidgets.clear();
    Ref<Container> content = Container::create(1, HELP_BACKGROUND);
    // Each topic gets a view of its own, so it starts at its top; the bar
    // is there only while the topic is taller than the window.
    Ref<View> view = View::create(content, 1);
    Ref<ScrollView> scroll = ScrollView::create(view, true, true);
    scroll->setBackground(HELP_BACKGROUND);
    scroll->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
    for (const Ref<Object>& o : {Ref<Object>(content.get()), Ref<Object>(view.get()), Ref<Object>(scroll.get())})
        shownWidgets.push_back(o);
    theFrame->content()->setLayout(VLayout::create());
    theFrame->content()->add(scroll);
    Ref<Comp> c = content->comp();
    c->setLayout(Ref<Layout>(new TopicColumn()));
    c->setGaps(0, 0);
    c->setInsets(8, 8, 8, 8);
    c->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_TOP);

    HelpTopic parsed = parseHelpTopic(splitHelpLines(in->readAll()));
    for (const HelpBlock& b : parsed.blocks) {
        // A link whose topic line is missing adds nothing.
        if (b.kind == HelpBlockKind::Lnk && b.file.empty()) continue;
        if (Ref<ContainerInt> w = widgetFor(b)) {
            // Each block keeps its own height; the window's rest stays below.
            w->comp()->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
            c->add(w);
            shownWidgets.push_back(Ref<Object>(w.get()));
        }
    }

    if (created || !theFrame->isVisible()) {
        theFrame->setPosition(130, 5);
        theFrame->setSize(380, 240);
    }
    theFrame->setVisible(true);
    theFrame->layoutPass();
    if (linkHandler) {
        c->eventNode()->add(linkHandler);
        theFrame->content()->eventNode()->add(linkHandler);
    }
}
