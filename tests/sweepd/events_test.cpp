#include "sweepd/events.h"

#include <gtest/gtest.h>

TEST(CleanerEvents, PopTakesTheLowestPendingEventFirst)
{
    g_eventMask = 0;
    EXPECT_EQ(PopEvent(), kNoEvent);
    PostEvent(kTrimLog);
    PostEvent(kProcessWorkLists);
    PostEvent(kTrimLog);  // posting twice keeps one
    EXPECT_EQ(PopEvent(), kProcessWorkLists);
    EXPECT_EQ(PopEvent(), kTrimLog);
    EXPECT_EQ(PopEvent(), kNoEvent);
    EXPECT_EQ(g_eventMask.load(), 0u);
}

TEST(CleanerEvents, SignalsPostByTheTrimSeriesState)
{
    struct Case { int sig; bool more_logs; uint32_t mask; };
    const Case cases[] = {
        {SIGCONT, false, 0b11},  // work lists and a first trim
        {SIGCONT, true, 0b01},   // a series runs: work lists only
        {SIGALRM, true, 0b10},   // next batch of the series
        {SIGALRM, false, 0b00},  // idle tick
        {SIGUSR1, true, 0b00},
    };
    for (const Case& c : cases) {
        g_eventMask = 0;
        g_moreLogs = c.more_logs;
        OnSignal(c.sig, nullptr, nullptr);
        EXPECT_EQ(g_eventMask.load(), c.mask) << "signal " << c.sig << " more " << c.more_logs;
    }
}
