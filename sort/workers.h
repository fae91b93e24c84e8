#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quembry {

// Thrown by work that finds its cancel flag set.
class Cancelled final : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// std::thread::hardware_concurrency, at most the CPUs this process may run on, at least 1.
unsigned defaultThreadCount();

// A fixed team of threads that share out numbered tasks; the calling thread is one of them.
class Workers {
public:
    using Task = std::function<void(size_t task, unsigned worker)>;

    // count 0: defaultThreadCount(). cancel, when given, is checked by checkCancel().
    explicit Workers(unsigned count, const std::atomic<bool>* cancel = nullptr);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned count() const { return count_; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    void checkCancel() const
    {
        if (cancelled())
            throw Cancelled();
    }

    // Runs task(i, worker) for every i in [0, n), worker being the number (below count()) of
    // the thread that runs it, and returns when all are done. After a failure the tasks not
    // yet started are skipped and the first failure is rethrown here. A task that calls
    // forEach again runs that inner loop on its own thread.
    void forEach(size_t n, const Task& task);

private:
    void work(unsigned worker);
    void runTasks(unsigned worker);

    unsigned count_;
    const std::atomic<bool>* cancel_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    uint64_t generation_ = 0;
    bool stop_ = false;
    unsigned busy_ = 0; // pool threads still on the current loop

    const Task* task_ = nullptr;
    size_t tasks_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
};

} // namespace quembry
