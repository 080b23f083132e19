/*
 * Checks how an EventNode hands events to its handlers and how the typed casts tell kinds of event
 * apart. The node tests hang Recorders on a node, post, and compare one shared string, so a single
 * comparison shows who ran, in which order and with which id. Handlers that change or drop the
 * node in the middle of a post are covered too, since a Recorder can carry an action that runs
 * inside its event call.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "windowsys/windowing/Comp.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
// The entry is written before the action runs, so a handler that removes itself still shows in the
// log, as "b0 ". The string belongs to the test and has to outlive the posts.
struct Recorder : EventHdlr {
    std::string name;
    std::string* log;
    std::function<void()> action;
    Recorder(const char* n, std::string* l) : name(n), log(l) {}
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        *log += name + std::to_string(ev->id()) + " ";
        if (action) action();
    }
};
}

TEST(EventNode, PostsInOrderOfAdding) {
    std::string log;
    Ref<EventNode> node = EventNode::create();
    Ref<Recorder> a(new Recorder("a", &log)), b(new Recorder("b", &log)), c(new Recorder("c", &log));
    node->add(b);
    node->add(a);
    node->add(c);
    node->add(a);  // twice is once
    // Four adds give three calls: the repeated a neither runs twice nor moves behind c.
    EXPECT_EQ(node->post(Ref<Event>(new Event(7))), 3u);
    EXPECT_EQ(log, "b7 a7 c7 ");
    node->remove(b);
    log.clear();
    node->post(Ref<Event>(new Event(1)));
    EXPECT_EQ(log, "a1 c1 ");
}

TEST(EventNode, HandlersChangingTheNodeWhilePosted) {
    struct Case {
        const char* what;
        // What b does when it runs: on the node, with the handlers a, b, c, d.
        std::function<void(EventNode&, Ref<Recorder>*)> action;
        // The log of the post during which b acts; expectSecond is the log of the next post. A
        // handler removed before its turn is skipped at once ("a0 b0 d0 " when b removes c), while
        // one added by b waits for the second post.
        const char* expectFirst;
        const char* expectSecond;
    };
    const Case cases[] = {
        {"b removes itself", [](EventNode& n, Ref<Recorder>* h) { n.remove(h[1]); }, "a0 b0 c0 d0 ", "a0 c0 d0 "},
        {"b removes c", [](EventNode& n, Ref<Recorder>* h) { n.remove(h[2]); }, "a0 b0 d0 ", "a0 b0 d0 "},
        {"b removes a and itself",
         [](EventNode& n, Ref<Recorder>* h) {
             n.remove(h[0]);
             n.remove(h[1]);
         },
         "a0 b0 c0 d0 ", "c0 d0 "},
        {"b adds a new one", [](EventNode& n, Ref<Recorder>* h) { n.add(h[4]); }, "a0 b0 c0 d0 ", "a0 b0 c0 d0 e0 "},
        {"b removes everybody",
         [](EventNode& n, Ref<Recorder>* h) {
             for (int i = 0; i < 4; ++i) n.remove(h[i]);
         },
         "a0 b0 ", ""},
    };
    for (const Case& c : cases) {
        std::string log;
        Ref<EventNode> node = EventNode::create();
        Ref<Recorder> h[5] = {Ref<Recorder>(new Recorder("a", &log)), Ref<Recorder>(new Recorder("b", &log)),
                              Ref<Recorder>(new Recorder("c", &log)), Ref<Recorder>(new Recorder("d", &log)),
                              Ref<Recorder>(new Recorder("e", &log))};
        // Limits b's action to the first post, so the second one shows the node as that change
        // left it.
        bool once = false;
        h[1]->action = [&] {
            if (!once) {
                once = true;
                c.action(*node, h);
            }
        };
        // h[4] stays out here; the case in which b adds a new handler brings it in.
        for (int i = 0; i < 4; ++i) node->add(h[i]);
        node->post(Ref<Event>(new Event(0)));
        EXPECT_EQ(log, c.expectFirst) << c.what;
        log.clear();
        node->post(Ref<Event>(new Event(0)));
        EXPECT_EQ(log, c.expectSecond) << c.what;
    }
}

TEST(EventNode, DoesNotKeepHandlersAlive) {
    std::string log;
    Ref<EventNode> node = EventNode::create();
    Ref<Recorder> keep(new Recorder("k", &log));
    {
        Ref<Recorder> gone(new Recorder("g", &log));
        node->add(gone);
        node->add(keep);
    }
    // The block held the last reference to g, so the node has dropped it from the count although
    // nobody called remove.
    EXPECT_EQ(node->count(), 1u);
    node->post(Ref<Event>(new Event(2)));
    EXPECT_EQ(log, "k2 ");
    // A handler that drops the last reference to its node while posted.
    Ref<EventNode> n2 = EventNode::create();
    Ref<Recorder> dropper(new Recorder("d", &log));
    // Clears the last outside reference while n2->post is still running; k, which comes after d,
    // must get event 3 all the same.
    dropper->action = [&] { n2 = nullptr; };
    n2->add(dropper);
    n2->add(keep);
    log.clear();
    n2->post(Ref<Event>(new Event(3)));
    EXPECT_EQ(log, "d3 k3 ");
}

TEST(Events, CastGivesNullForAnotherKind) {
    Ref<Event> key(new KeyEv(0, 41, 0x10, 0));
    Ref<Event> mouse(new MouseEv(MouseEv::DRAGGED, Point(3, 4), 0));
    Ref<Event> plain(new Event(5));
    EXPECT_TRUE(KeyEv::cast(key));
    EXPECT_EQ(KeyEv::cast(key)->code(), 41u);
    EXPECT_EQ(KeyEv::cast(key).get(), key.get());  // the same object, not a copy
    EXPECT_TRUE(KeyEv::cast(mouse).isNull());
    EXPECT_TRUE(MouseEv::cast(key).isNull());
    EXPECT_TRUE(KeyEv::cast(plain).isNull());
    EXPECT_TRUE(KeyEv::cast(nullptr).isNull());
    EXPECT_EQ(MouseEv::cast(mouse)->pos(), Point(3, 4));
    // The plain event above has id 5 as well, so an id alone does not tell the kind.
    EXPECT_EQ(MouseEv::cast(mouse)->id(), 5u);
    EXPECT_TRUE(FocusEv::cast(Ref<Event>(new FocusEv(1))));
    // Same id, different class: the cast goes by the type of the event.
    EXPECT_TRUE(FocusEv::cast(Ref<Event>(new ActiveEv(1))).isNull());
    EXPECT_TRUE(ActiveEv::cast(Ref<Event>(new ActiveEv(0))));
    EXPECT_TRUE(EnableEv::cast(Ref<Event>(new EnableEv(0))));
    EXPECT_TRUE(ActionEv::cast(Ref<Event>(new ActionEv(0, nullptr))));
    EXPECT_TRUE(LayoutEv::cast(Ref<Event>(new LayoutEv(0))));
    EXPECT_TRUE(VisibleEv::cast(Ref<Event>(new VisibleEv(0, nullptr))));
    EXPECT_TRUE(WinTimerEv::cast(Ref<Event>(new WinTimerEv(nullptr))));
    EXPECT_EQ(KeyEv::evType(), KeyEv::evType());
}
