/*
 * Runs pairs of kernel threads against the shared buffers to check their ownership rules: a buffer
 * has one owner at a time, a second thread blocks in the get, and a put returns 1 for the owner
 * and 0 otherwise. Each thread writes its steps to a common trace, and the order of that trace is
 * the result under test.
 */
#include "platform/buffers.h"
#include "support/scenario.h"

using namespace scenario;

namespace {

class Buffers : public Kernel {};

TEST_F(Buffers, SecondUserWaitsForTheHolderThenGetsTheSameAddress) {
    // Static, because the thread bodies are lambdas without captures and could not reach an
    // ordinary local.
    static uint8_t* seen[2];
    boot([] {
        InitBuffers();
        spawn("holder", 5, 5, [] {
            seen[0] = GetBuffer1();
            T("held");
            tx_thread_sleep(5);
            T("put " + std::to_string(PutBuffer1()));
        });
        spawn("waiter", 6, 6, [] {
            T("asks");
            seen[1] = GetBuffer1();
            T("got");
            PutBuffer1();
        });
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"held", "asks", "put 1", "got"}));
    EXPECT_EQ(seen[0], gpbuffer1);
    EXPECT_EQ(seen[1], gpbuffer1);
}

TEST_F(Buffers, OwnerMayTakeAgainAndMustPutAsOften) {
    boot([] {
        InitBuffers();
        spawn("owner", 5, 5, [] {
            uint8_t* a = GetBuffer2();
            uint8_t* b = GetBuffer2();
            T(a == gpbuffer2 && b == gpbuffer2 ? "twice" : "wrong");
            T("put " + std::to_string(PutBuffer2()));
            // One of two takes is still open during this sleep, so the other thread must stay
            // blocked.
            tx_thread_sleep(3);
            T("put " + std::to_string(PutBuffer2()));
            T("extra put " + std::to_string(PutBuffer2()));
        });
        spawn("other", 6, 6, [] {
            GetBuffer2();
            T("other got");
            PutBuffer2();
        });
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"twice", "put 1", "put 1", "extra put 0", "other got"}));
}

TEST_F(Buffers, PutByANonHolderFailsAndLeavesItHeld) {
    boot([] {
        InitBuffers();
        spawn("holder", 5, 5, [] {
            GetBuffer3();
            tx_thread_sleep(5);
            T("holder puts " + std::to_string(PutBuffer3()));
        });
        spawn("intruder", 6, 6, [] {
            // The holder is asleep here. Its own put still returning 1 later shows that this one
            // released nothing.
            T("intruder puts " + std::to_string(PutBuffer3()));
            GetBuffer3();
            T("intruder got");
        });
    });
    sim::run_ticks(10);
    EXPECT_EQ(trace(), expect({"intruder puts 0", "holder puts 1", "intruder got"}));
}

TEST(BufferLayout, SizesAndOrder) {
    EXPECT_EQ(gpbuffer2 - gpbuffer1, 3'145'728);
    EXPECT_EQ(gpbuffer3 - gpbuffer2, 3'145'728);
    EXPECT_EQ(kBuffer3Size, 1'572'864u);
}

}  // namespace
