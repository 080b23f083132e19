/*
 * Checks the lifetime rules of reference-counted objects, the aborts on misuse, string comparison
 * and the thread primitives. Counted keeps a tally of live objects, which the tests compare with 0
 * to prove deletion, and SelfRef takes a Ref to itself inside its constructor. The death tests run
 * their statement in a child process, so the abort does not end the test program.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "platform/system/Object.h"
#include "platform/system/String.h"
#include "platform/system/TList.h"
#include "platform/system/Thd.h"

namespace {
struct Counted : public virtual Object {
    static int alive;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
};
int Counted::alive = 0;

// Hands out a Ref to itself while it is being built, as constructors do.
struct SelfRef : public virtual Object {
    bool survived = false;
    SelfRef() {
        // Without this hold, me would be the first and last Ref, and its end would delete the
        // object during construction.
        lockRef();
        { Ref<SelfRef> me(this); }
        unlockRef();
        survived = true;
    }
};
}

TEST(Object, LastRefDeletesAndWeakRefsGoNull) {
    WeakRef<Counted> weak;
    {
        Ref<Counted> a = makeRef<Counted>();
        Ref<Counted> b = a;
        weak = WeakRef<Counted>(a);
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(weak.get().get(), a.get());
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_TRUE(weak.get().isNull());
}

TEST(Object, LockRefKeepsObjectAliveDuringConstruction) {
    Ref<SelfRef> r = makeRef<SelfRef>();
    EXPECT_TRUE(r->survived);
    EXPECT_EQ(r->refCount(), 1u);
}

TEST(Object, WeakUpgradeRacesWithRelease) {
    for (int round = 0; round < 200; ++round) {
        Ref<Counted> strong = makeRef<Counted>();
        WeakRef<Counted> weak(strong);
        std::thread t([&] {
            for (int i = 0; i < 50; ++i) { Ref<Counted> g = weak.get(); }
        });
        // The last Ref may be this one or g in the thread, so either side may delete the object.
        // Only after the join is weak sure to be null.
        strong = nullptr;
        t.join();
        EXPECT_TRUE(weak.get().isNull());
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ObjectDeath, NullRefUseAborts) {
    Ref<String> none;
    EXPECT_DEATH((void)none->length(), "null Ref used");
}

TEST(ObjectDeath, BadListIndexAborts) {
    Ref<TList<int>> l = TList<int>::create();
    l->add(1);
    EXPECT_DEATH((void)l->get(1), "bad index");
}

TEST(String, EqualityIgnoresCaseExactDoesNot) {
    // The literals are split after \xDF because a hex escape takes all hex digits that follow, and
    // e or E would be read as one more.
    Ref<String> a = String::create(
        "Gr\xFC\xDF"
        "e Disk");
    Ref<String> b = String::create(
        "GR\xDC\xDF"
        "E DISK");
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->equalsExact(b));
    EXPECT_TRUE(a->startsWith("gr"));
    EXPECT_TRUE(stringEquals(nullptr, nullptr));
    EXPECT_FALSE(stringEquals(a, nullptr));
    EXPECT_EQ(a->substring(100)->length(), 0u);
    EXPECT_EQ(a->charAt(1000), 0);
}

TEST(Threads, SemaphoreTimedWaitAndThreadJoin) {
    Ref<Sem> s = Sem::create(0);
    EXPECT_FALSE(s->wait(10u));
    Ref<Thd> t = Thd::create([s] {
        Thd::sleep(5);
        s->post();
    });
    ASSERT_TRUE(t);
    EXPECT_TRUE(s->wait(5000u));
    EXPECT_TRUE(t->join());
    EXPECT_NE(Thd::current(), 0u);
}

TEST(Threads, MonitorIsRecursive) {
    Ref<Mon> m = Mon::create();
    m->enter();
    // Entered twice by one thread, so it needs two exits.
    EXPECT_TRUE(m->tryEnter());
    m->exit();
    m->exit();
}
