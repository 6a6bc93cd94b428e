// SPDX-License-Identifier: Apache-2.0
#include "pool.h"

#include <pythread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lumrpy {

namespace {

// However many workers a call asks for, the pool holds at most this many
// threads (beyond the callers' own).
constexpr int kMaxPoolThreads = 255;
constexpr size_t kNone = SIZE_MAX;

// The pieces of one call, shared by its caller and the pool threads helping it.
class Job {
public:
    Job(const Piece& piece, size_t count, int helpers)
        : helpersWanted(helpers), piece_(piece), limit_(count) {}

    // Starts the next piece and runs it; false when no piece is left to start.
    bool runOne() {
        const size_t i = next_.fetch_add(1);
        if (i >= limit_.load()) return false;
        Status s = StatusOk;
        std::exception_ptr thrown;
        try {
            s = piece_(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_);
        if (s >= 0 && !thrown) {
            warning_ = std::max(warning_, s);
        } else if (i < failedAt_) {
            // Pieces are taken in order, so every piece before i was already
            // taken: the lowest failure is the one a sequential run reports.
            failedAt_ = i;
            error_ = s;
            thrown_ = thrown;
            stopFrom(i + 1);
        }
        return true;
    }
    void work() {
        while (runOne()) {
        }
    }
    // No piece numbered `first` or later starts from now on.
    void stopFrom(size_t first) {
        size_t current = limit_.load();
        while (first < current && !limit_.compare_exchange_weak(current, first)) {
        }
    }
    bool hasPieces() const { return next_.load() < limit_.load(); }

    // After every piece has finished: rethrows a piece's exception, or
    // returns the status a sequential run returns.
    Status result() const {
        if (failedAt_ == kNone) return warning_;
        if (thrown_) std::rethrow_exception(thrown_);
        return error_;
    }

    const int helpersWanted;
    int helpers = 0;  // pool threads that joined (guarded by the pool's mutex)
    int running = 0;  // pool threads inside work() (guarded by the pool's mutex)

private:
    const Piece& piece_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> limit_;
    std::mutex m_;
    size_t failedAt_ = kNone;
    Status error_ = StatusOk, warning_ = StatusOk;
    std::exception_ptr thrown_;
};

class Pool {
public:
    // Offers the job to the pool's threads, starting more if it wants them.
    void add(Job& job) {
        std::lock_guard<std::mutex> lock(m_);
        const int wanted = std::min(job.helpersWanted, kMaxPoolThreads);
        while (threads_ < wanted) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the job runs on fewer
            }
            ++threads_;
        }
        jobs_.push_back(&job);
        wake_.notify_all();
    }
    // Withdraws the job and waits until no pool thread is working on it.
    void remove(Job& job) {
        std::unique_lock<std::mutex> lock(m_);
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        finished_.wait(lock, [&] { return job.running == 0; });
    }
    int threads() {
        std::lock_guard<std::mutex> lock(m_);
        return threads_;
    }
    int busy() {
        std::lock_guard<std::mutex> lock(m_);
        return busy_;
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            Job* job = nullptr;
            for (Job* j : jobs_)
                if (j->helpers < j->helpersWanted && j->hasPieces()) {
                    job = j;
                    break;
                }
            if (!job) {
                wake_.wait(lock);
                continue;
            }
            ++job->helpers;
            ++job->running;
            ++busy_;
            lock.unlock();
            job->work();
            lock.lock();
            --busy_;
            if (--job->running == 0) finished_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, finished_;
    std::vector<Job*> jobs_;
    int threads_ = 0, busy_ = 0;
};

// The process's pool (callers hold the GIL, which orders its creation). A
// child made by fork has none of its parent's threads and may have inherited
// a locked mutex, so it starts a pool of its own and never touches the old one.
Pool& ThePool() {
    static Pool* pool = nullptr;
    static pid_t owner = 0;
    if (!pool || owner != getpid()) {
        pool = new Pool();  // lives as long as the process: its threads use it
        owner = getpid();
    }
    return *pool;
}

unsigned long mainThread = 0;

// Runs Python's signal handlers if this is the main thread (the only one
// they run on). Called without the GIL; takes it for the check.
bool Interrupted(PyThreadState** state) {
    if (PyThread_get_thread_ident() != mainThread) return false;
    PyEval_RestoreThread(*state);
    const bool raised = PyErr_CheckSignals() != 0;
    *state = PyEval_SaveThread();
    return raised;
}

}  // namespace

Status RunPieces(size_t count, int threads, const Piece& piece) {
    if (count == 0) return StatusOk;
    const size_t helpers = std::min<size_t>(threads > 1 ? threads - 1 : 0, count - 1);
    Job job(piece, count, static_cast<int>(helpers));
    Pool* pool = helpers > 0 ? &ThePool() : nullptr;
    PyThreadState* state = PyEval_SaveThread();
    if (pool) pool->add(job);
    bool interrupted = false;
    while (job.runOne()) {
        if (Interrupted(&state)) {
            interrupted = true;
            job.stopFrom(0);
            break;
        }
    }
    if (pool) pool->remove(job);
    PyEval_RestoreThread(state);
    if (interrupted) throw py::error_already_set();
    return job.result();
}

void RegisterPool(py::module_& m) {
    mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    m.def(
        "pool_state",
        []() {
            Pool& pool = ThePool();
            return py::make_tuple(pool.threads(), pool.busy());
        },
        "(threads the package's pool has started, threads working on a call now).");
}

}  // namespace lumrpy
