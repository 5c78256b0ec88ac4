/*
 * Runs queued jobs on a fixed set of worker threads that share one lock. addJob appends a job and
 * wakes every worker; a worker takes one job at a time through takeJob and is counted in running
 * until the job returns. removeAllJobs clears the queue and polls running until it reaches zero or
 * the time runs out. The destructor drains and interrupts the jobs before it stops the threads.
 */
#include "platform/ThreadPool.h"

namespace tarvo
{
    class ThreadPool::Worker : public juce::Thread
    {
    public:
        Worker (ThreadPool& p, const juce::String& name) : juce::Thread (name), pool (p) {}

        void run() override
        {
            while (! threadShouldExit())
            {
                Job job;
                if (! pool.takeJob (job))
                {
                    wait (-1);   // woken by addJob or the pool's destructor
                    continue;
                }

                // The job's stop check turns true when the thread is told to exit or when
                // removeAllJobs has set interruptRunning.
                job ([this] { return threadShouldExit() || pool.interruptRunning.load(); });

                const juce::ScopedLock sl (pool.lock);
                --pool.running;
            }
        }

    private:
        ThreadPool& pool;
    };

    ThreadPool::ThreadPool (const ThreadPoolOptions& options)
    {
        // At least one worker is started, even when the count is zero or less.
        for (int i = 0; i < juce::jmax (1, options.numberOfThreads); ++i)
        {
            auto* w = workers.add (new Worker (*this, options.threadName));
            w->startThread();
        }
    }

    ThreadPool::~ThreadPool()
    {
        // Jobs are drained first, while the workers still run, so a running job sees the interrupt
        // and can return before its thread is stopped.
        removeAllJobs (true, 5000);
        for (auto* w : workers)
        {
            w->signalThreadShouldExit();
            w->notify();
        }
        for (auto* w : workers)
            w->stopThread (5000);
    }

    bool ThreadPool::takeJob (Job& job)
    {
        const juce::ScopedLock sl (lock);
        if (queue.empty())
            return false;
        job = std::move (queue.front());
        queue.pop_front();
        // running rises under the same lock that removed the job, so getNumJobs and removeAllJobs
        // always see the job either in the queue or as running.
        ++running;
        interruptRunning = false;
        return true;
    }

    void ThreadPool::addJob (Job job)
    {
        {
            const juce::ScopedLock sl (lock);
            queue.push_back (std::move (job));
        }
        // Each worker's event stays set until it waits again, so a worker between
        // finding the queue empty and going to sleep does not miss the job.
        for (auto* w : workers)
            w->notify();
    }

    bool ThreadPool::removeAllJobs (bool interrupt, int timeoutMs)
    {
        {
            const juce::ScopedLock sl (lock);
            queue.clear();
            if (interrupt && running > 0)
                interruptRunning = true;
        }

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);
                if (running == 0)
                    return true;
            }
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;
            juce::Thread::sleep (5);
        }
    }

    int ThreadPool::getNumJobs() const
    {
        const juce::ScopedLock sl (lock);
        return (int) queue.size() + running;
    }
}
