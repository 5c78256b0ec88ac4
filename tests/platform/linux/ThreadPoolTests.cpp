// The job pool's workers: every job added runs, from any thread, also right after a
// long idle stretch; idle workers sleep (no polling wake-ups, read from the kernel's
// count of each thread's voluntary context switches); destroying a pool wakes and
// stops them at once.
#include "platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
    // Voluntary context switches of this process's threads with the given name.
    long sleepsOf (const juce::String& threadName)
    {
        long total = 0;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getChildFile ("comm").loadFileAsString().trim() != threadName)
                continue;
            juce::StringArray lines;
            lines.addLines (task.getChildFile ("status").loadFileAsString());
            for (const auto& l : lines)
                if (l.startsWith ("voluntary_ctxt_switches:"))
                    total += l.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }
        return total;
    }

    bool waitFor (const std::function<bool()>& done, int ms)
    {
        for (int i = 0; i < ms / 5; ++i)
        {
            if (done())
                return true;
            juce::Thread::sleep (5);
        }
        return done();
    }
}

TEST (ThreadPool, RunsEveryJobAddedFromSeveralThreadsAlsoAfterIdling)
{
    tarvo::ThreadPool pool (tarvo::ThreadPoolOptions().withThreadName ("pool-runs").withNumberOfThreads (3));
    std::atomic<int> ran { 0 };

    for (int round = 0; round < 3; ++round)
    {
        // Idle long enough for every worker to be asleep, then jobs from two threads.
        juce::Thread::sleep (150);
        const int before = ran.load();
        std::thread a ([&] { for (int i = 0; i < 50; ++i) pool.addJob ([&] (const tarvo::ThreadPool::ShouldExit&) { ++ran; }); });
        std::thread b ([&] { for (int i = 0; i < 50; ++i) pool.addJob ([&] (const tarvo::ThreadPool::ShouldExit&) { ++ran; }); });
        a.join();
        b.join();
        ASSERT_TRUE (waitFor ([&] { return ran.load() == before + 100; }, 5000)) << "round " << round << ": " << ran.load() - before;
    }
    EXPECT_TRUE (waitFor ([&] { return pool.getNumJobs() == 0; }, 5000));
}

TEST (ThreadPool, IdleWorkersSleepAndTheDestructorWakesThem)
{
    auto pool = std::make_unique<tarvo::ThreadPool> (tarvo::ThreadPoolOptions().withThreadName ("pool-idle").withNumberOfThreads (2));
    pool->addJob ([] (const tarvo::ThreadPool::ShouldExit&) {});
    ASSERT_TRUE (waitFor ([&] { return pool->getNumJobs() == 0; }, 5000));
    juce::Thread::sleep (50);

    const auto before = sleepsOf ("pool-idle");
    juce::Thread::sleep (600);
    EXPECT_EQ (sleepsOf ("pool-idle"), before) << "an idle worker woke up by itself";

    // A running job that watches its stop request ends, and the idle worker with it.
    std::atomic<bool> started { false };
    pool->addJob ([&] (const tarvo::ThreadPool::ShouldExit& shouldExit) {
        started = true;
        while (! shouldExit())
            juce::Thread::sleep (2);
    });
    ASSERT_TRUE (waitFor ([&] { return started.load(); }, 5000));
    const auto t0 = juce::Time::getMillisecondCounter();
    pool.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 4000u) << "the destructor waited for its time-outs";
}
