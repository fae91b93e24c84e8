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

// Lets numbered jobs take turns in order: job k goes once every job before it has passed. Only
// the one next in turn is woken.
class Turns {
public:
    explicit Turns(size_t jobs) : open_(jobs + 1) { open_[0] = 1; }
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    // Waits for job k's turn; false when stop() was called meanwhile.
    bool waitFor(size_t k)
    {
        open_[k].wait(0, std::memory_order_acquire);
        return !stopped_.load();
    }
    bool isTurnOf(size_t k) const { return open_[k].load(std::memory_order_acquire) != 0 && !stopped_.load(); }
    // Job k is done with its turn.
    void pass(size_t k)
    {
        open_[k + 1].store(1, std::memory_order_release);
        open_[k + 1].notify_one();
    }
    // Every waiting job gives up: one failed.
    void stop()
    {
        stopped_ = true;
        for (auto& open : open_) {
            open.store(1);
            open.notify_all();
        }
    }

private:
    std::vector<std::atomic<int>> open_;
    std::atomic<bool> stopped_{false};
};

} // namespace quembry
