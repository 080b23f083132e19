/*
 * Tests named channels between a serving thread and its clients: request and reply, refused
 * connections, closing from either end, and names published for one thread. A small echo server
 * runs on its own thread and changes both word and payload, so that a reply cannot be mistaken for
 * the request. Each test closes the channel and then joins the server thread, because the server's
 * loop runs until receive() returns null.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <sys/stat.h>
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

namespace {

// Counts the callbacks in atomics, since they may run on another thread than the test that reads
// them. Refused connects are counted too.
struct Counting : ConMan {
    std::atomic<u32> connects{0}, disconnects{0};
    bool refuse = false;
    bool connect(u32) override {
        ++connects;
        return !refuse;
    }
    void disconnect(u32) override { ++disconnects; }
};

// Answers each request with its word plus one and the payload reversed.
Ref<Thd> serve(const Ref<Chn>& chn) {
    // The lambda copies the reference, so the channel outlives the caller's own handle for as long
    // as the thread runs.
    return Thd::create([chn] {
        for (Ref<InMsg> m = chn->receive(); m; m = chn->receive()) {
            std::string p(m->size(), 0);
            m->read(p.data(), u32(p.size()));
            Ref<OutMsg> r = OutMsg::create(0);
            r->setWord(m->word() + 1);
            std::string rev(p.rbegin(), p.rend());
            r->write(rev.data(), u32(rev.size()));
            m->reply(r);
        }
    });
}

TEST(Chn, RequestsReachTheServerAndRepliesComeBack) {
    Ref<Counting> man = makeRef<Counting>();
    Ref<Chn> chn = Chn::create(man, String::create("test.chn/echo"));
    ASSERT_TRUE(chn);
    struct stat st;
    ASSERT_EQ(stat(RunFolder::path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(Chn::create(man, String::create("test.chn/echo"))) << "a served name is taken";
    Ref<Thd> t = serve(chn);
    Ref<Con> a = Con::create("test.chn/echo", 1000);
    Ref<Con> b = Con::create("TEST.CHN/ECHO", 1000);
    ASSERT_TRUE(a);
    EXPECT_FALSE(b) << "names are exact";
    for (u32 i = 0; i < 3; ++i) {
        Ref<OutMsg> m = OutMsg::create(8);
        m->setWord(41 + i);
        m->write("abc", 3);
        Ref<InMsg> r = a->request(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->word(), 42 + i);
        // Zeroed, so the three bytes read into it end in a terminator for the string comparison.
        char buf[8] = {};
        EXPECT_EQ(r->read(buf, sizeof buf), 3u);
        EXPECT_STREQ(buf, "cba");
        // The payload is consumed by reading: after its three bytes a further read gives 0.
        EXPECT_EQ(r->read(buf, 1), 0u);
    }
    a->close();
    EXPECT_FALSE(a->request(OutMsg::create(0)));
    chn->close();
    EXPECT_TRUE(t->join(5000));
    EXPECT_FALSE(Con::create("test.chn/echo", 1000)) << "a closed name fails at once";
    EXPECT_GE(man->connects.load(), 1u);
    // Compared only after the join, when the server thread can no longer change either count.
    EXPECT_EQ(man->disconnects.load(), man->connects.load());
}

TEST(Chn, RefusedClientsAndClosingServer) {
    Ref<Counting> man = makeRef<Counting>();
    man->refuse = true;
    Ref<Chn> chn = Chn::create(man, String::create("test.chn.refuse"));
    ASSERT_TRUE(chn);
    Ref<Thd> t = serve(chn);
    Ref<Con> c = Con::create("test.chn.refuse", 500);
    // A refusal does not show when the connection is created. It appears at the first request,
    // which gets no reply and leaves the connection closed.
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->request(OutMsg::create(0)));
    EXPECT_FALSE(c->isOpen());
    man->refuse = false;
    Ref<Con> d = Con::create("test.chn.refuse", 500);
    ASSERT_TRUE(d);
    // A new client on the same channel succeeds, so one refusal does not stop the server.
    EXPECT_TRUE(d->request(OutMsg::create(0)));
    chn->close();
    EXPECT_TRUE(t->join(5000));
    EXPECT_FALSE(d->request(OutMsg::create(0))) << "the server's end closes its clients";
}

TEST(Chn, UniqueNamesAreFoundByTheThreadThatPublished) {
    Ref<Chn> plain = Chn::create(makeRef<Counting>(), String::create("test.chn.unique"));
    Ref<Chn> mine = Chn::createUnique(makeRef<Counting>(), String::create("test.chn.unique"));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(mine);
    Ref<Thd> t1 = serve(mine);
    Ref<Thd> t2 = serve(plain);
    Ref<OutMsg> m = OutMsg::create(0);
    m->setWord(1);
    // Both servers run under this name. That the thread got its own one is proved further down,
    // where closing it makes this connection fail.
    Ref<Con> here = Con::create("test.chn.unique", 1000);
    ASSERT_TRUE(here);
    EXPECT_TRUE(here->request(m));
    // Another thread reaches the plain name, not this thread's own server.
    std::atomic<bool> elsewhere{false};
    Ref<Thd> other = Thd::create([&] { elsewhere = bool(Con::create("test.chn.unique", 1000)); });
    // The lambda holds elsewhere by reference, so the thread must end before the value is read or
    // leaves scope.
    other->join();
    EXPECT_TRUE(elsewhere.load());
    mine->close();
    t1->join(5000);
    EXPECT_FALSE(here->request(m));
    EXPECT_TRUE(Con::create("test.chn.unique", 1000)) << "with its own server gone the thread gets the plain name";
    plain->close();
    t2->join(5000);
}

}  // namespace
