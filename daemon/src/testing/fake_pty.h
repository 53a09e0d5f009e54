/*
 * Simulates a pseudo-terminal and its child process in memory, so no program is started. A
 * successful spawn makes one FakeTerminal, which the test reaches through the system object while
 * the code under test holds a master and a child on the same state, shared by shared_ptr. Feeding
 * or finishing changes that state under its mutex and wakes blocked reads and waits; written
 * bytes, signals and sizes are recorded in it for the test to inspect. A planned failure must be
 * set before the spawn it is meant for.
 */
#pragma once
// A pseudo-terminal for tests: the test decides exactly what each read returns and when
// the "shell" ends, and sees what was written, signalled and spawned.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/pty.h"

namespace lurvik::testing {

struct FakeTerminal {
    std::mutex mutex;
    // Shared by readers, writers, process waits and the test's own waits, so changes use
    // notify_all: waking a single waiter could pick one whose condition still fails.
    std::condition_variable changed;
    PtySpawnSpec spec;
    std::deque<std::string> reads;  // each entry is returned by exactly one read
    bool output_ended = false;
    bool process_ended = false;
    std::optional<std::int32_t> exit_code;
    std::string written;
    std::vector<int> signals;
    std::vector<PtySize> resizes;
    // When false, SIGHUP is only recorded and the process runs on until SIGKILL or finish.
    bool hangup_ends_process = true;
    bool block_writes = false;                // writes wait until this is cleared
    std::optional<std::string> reader_error;  // the master refuses a reader with this text

    // Queues one read's worth of output.
    void feed(std::string bytes) {
        // An empty string queued here makes one read return 0, the same result as the end of
        // output.
        std::lock_guard lock(mutex);
        reads.push_back(std::move(bytes));
        changed.notify_all();
    }
    // The shell ends: output reaches its end and the wait returns `code`.
    void unblock_writes() {
        std::lock_guard lock(mutex);
        block_writes = false;
        changed.notify_all();
    }
    void finish(std::optional<std::int32_t> code) {
        std::lock_guard lock(mutex);
        end_locked(code);
    }
    // The caller must already hold `mutex`, which is not recursive. Entries still in `reads` stay
    // there and are delivered before the end of output shows.
    void end_locked(std::optional<std::int32_t> code) {
        output_ended = true;
        process_ended = true;
        exit_code = code;
        changed.notify_all();
    }
    // Waits until `written` holds at least `n` bytes.
    bool wait_written(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // Counts everything written since the spawn, not since this call.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return written.size() >= n; });
    }
    // Waits until every fed read was taken.
    bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // True once the last byte has been copied out, which does not mean the reading side has
        // processed it.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return reads.empty(); });
    }
};

class FakePtySystem final : public PtySystem {
public:
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeTerminal>> spawned;
    std::optional<PtySpawnError> fail_next;
    std::optional<std::string> reader_error_next;  // the next terminal refuses its reader

    std::shared_ptr<FakeTerminal> last() {
        std::lock_guard lock(mutex);
        return spawned.empty() ? nullptr : spawned.back();
    }

    Expected<PtyProcess, PtySpawnError> spawn(const PtySpawnSpec& spec) override {
        std::lock_guard lock(mutex);
        // Fails one spawn only. Nothing is added to `spawned`, and a pending reader_error_next is
        // kept for the next spawn that succeeds.
        if (fail_next) {
            auto e = *fail_next;
            fail_next.reset();
            return unexpected(std::move(e));
        }
        auto t = std::make_shared<FakeTerminal>();
        t->spec = spec;
        t->reader_error = std::exchange(reader_error_next, std::nullopt);
        spawned.push_back(t);
        return PtyProcess{std::make_unique<Master>(t), std::make_unique<Child>(t)};
    }

private:
    struct Reader final : PtyReader {
        explicit Reader(std::shared_ptr<FakeTerminal> t) : t(std::move(t)) {}
        Expected<std::size_t, std::string> read(std::span<char> buffer) override {
            std::unique_lock lock(t->mutex);
            t->changed.wait(lock, [&] { return !t->reads.empty() || t->output_ended; });
            // Reached with an empty queue only after the output ended, so queued bytes come first:
            // after feed("abc") and finish(0), a large enough buffer gets 3 bytes, then 0.
            if (t->reads.empty()) return std::size_t{0};
            std::string& front = t->reads.front();
            // An entry larger than the buffer is split: 10 bytes read through a 4-byte buffer come
            // back as 4, 4 and 2, and the entry is popped with the last piece.
            std::size_t n = std::min(buffer.size(), front.size());
            std::copy_n(front.data(), n, buffer.data());
            front.erase(0, n);
            if (front.empty()) t->reads.pop_front();
            t->changed.notify_all();
            return n;
        }
        std::shared_ptr<FakeTerminal> t;
    };
    struct Writer final : PtyWriter {
        explicit Writer(std::shared_ptr<FakeTerminal> t) : t(std::move(t)) {}
        Expected<Ok, std::string> write_all(std::span<const char> bytes) override {
            std::unique_lock lock(t->mutex);
            // Only clearing block_writes releases this wait; the end of the process does not.
            t->changed.wait(lock, [&] { return !t->block_writes; });
            t->written.append(bytes.data(), bytes.size());
            t->changed.notify_all();
            return Ok{};
        }
        Expected<Ok, std::string> flush() override { return Ok{}; }
        std::shared_ptr<FakeTerminal> t;
    };
    struct Master final : PtyMaster {
        explicit Master(std::shared_ptr<FakeTerminal> t) : t(std::move(t)) {}
        Expected<Ok, std::string> resize(PtySize size) override {
            std::lock_guard lock(t->mutex);
            t->resizes.push_back(size);
            return Ok{};
        }
        Expected<std::unique_ptr<PtyReader>, std::string> clone_reader() override {
            if (t->reader_error) return unexpected(*t->reader_error);
            return std::unique_ptr<PtyReader>(new Reader(t));
        }
        Expected<std::unique_ptr<PtyWriter>, std::string> take_writer() override {
            return std::unique_ptr<PtyWriter>(new Writer(t));
        }
        std::shared_ptr<FakeTerminal> t;
    };
    struct Killer final : PtyKiller {
        explicit Killer(std::shared_ptr<FakeTerminal> t) : t(std::move(t)) {}
        void signal(int signo) override {
            std::lock_guard lock(t->mutex);
            t->signals.push_back(signo);
            // A process that has already ended keeps its exit code: after finish(0), a SIGKILL is
            // recorded but the code stays 0 rather than becoming 1.
            if (!t->process_ended && (signo == SIGKILL || (signo == SIGHUP && t->hangup_ends_process)))
                t->end_locked(1);
        }
        // The fake has no group: its one process stands for it.
        void signal_group(int signo) override { signal(signo); }
        bool wait_reaped(std::chrono::milliseconds limit) override {
            std::unique_lock lock(t->mutex);
            return t->changed.wait_for(lock, limit, [&] { return t->process_ended; });
        }
        std::shared_ptr<FakeTerminal> t;
    };
    struct Child final : PtyChild {
        explicit Child(std::shared_ptr<FakeTerminal> t) : t(std::move(t)) {}
        std::unique_ptr<PtyKiller> killer() override { return std::make_unique<Killer>(t); }
        std::optional<std::int32_t> wait() override {
            std::unique_lock lock(t->mutex);
            // Nothing is consumed here, so repeated calls return the same code, or nullopt when
            // the test finished without one.
            t->changed.wait(lock, [&] { return t->process_ended; });
            return t->exit_code;
        }
        std::shared_ptr<FakeTerminal> t;
    };
};

}  // namespace lurvik::testing
