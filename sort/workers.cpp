#include "sort/workers.h"

#include <algorithm>

#ifdef __linux__
#include <sched.h>
#endif

namespace quembry {

namespace {

// The worker a thread is running a task for, so that a nested loop stays on that thread.
thread_local const Workers* tCurrent = nullptr;
thread_local unsigned tWorker = 0;

} // namespace

unsigned defaultThreadCount()
{
    unsigned count = std::thread::hardware_concurrency();
#ifdef __linux__
    // Under taskset or a container's CPU set, more threads than CPUs only wait for each other.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0 && (count == 0 || static_cast<unsigned>(allowed) < count))
            count = static_cast<unsigned>(allowed);
    }
#endif
    return std::max(count, 1u);
}

Workers::Workers(unsigned count, const std::atomic<bool>* cancel)
    : count_(count == 0 ? defaultThreadCount() : count), cancel_(cancel)
{
    threads_.reserve(count_ - 1);
    for (unsigned w = 1; w < count_; ++w)
        threads_.emplace_back([this, w] { work(w); });
}

Workers::~Workers()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void Workers::runTasks(unsigned worker)
{
    const Workers* outer = tCurrent;
    const unsigned outerWorker = tWorker;
    tCurrent = this;
    tWorker = worker;
    for (size_t i = next_++; i < tasks_ && !failed_.load(std::memory_order_relaxed); i = next_++) {
        try {
            (*task_)(i, worker);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            failed_ = true;
        }
    }
    tCurrent = outer;
    tWorker = outerWorker;
}

void Workers::work(unsigned worker)
{
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_)
            return;
        seen = generation_;
        lock.unlock();
        runTasks(worker);
        lock.lock();
        if (--busy_ == 0)
            idle_.notify_all();
    }
}

void Workers::forEach(size_t n, const Task& task)
{
    if (n == 0)
        return;
    if (threads_.empty() || n == 1 || tCurrent == this) {
        const unsigned worker = tCurrent == this ? tWorker : 0;
        for (size_t i = 0; i < n; ++i)
            task(i, worker);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        tasks_ = n;
        next_ = 0;
        failed_ = false;
        failure_ = nullptr;
        busy_ = static_cast<unsigned>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();
    runTasks(0);
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return busy_ == 0; });
        failure = failure_;
        failure_ = nullptr;
        task_ = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quembry
