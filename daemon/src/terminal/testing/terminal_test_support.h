#pragma once
// What the terminal manager's tests over a real and over a fake pseudo-terminal share: the
// event log, the viewer of a session's stream, a temporary folder.

#include "terminal/terminal.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "testing/fake_pty.h"
#include "testing/test_os_env.h"

namespace lurvik {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakePtySystem;
using testing::FakeTerminal;

// Records what the manager reports; shared with the session threads, which may outlive a test.
class EventLog final : public TerminalReports {
public:
    struct Item {
        std::string workspace_id;
        std::string what;                            // "opened", "retitled", "ended" or "closed"
        std::optional<TerminalSessionInfo> session;  // all but "closed"
        std::string session_id;
    };

    static std::shared_ptr<EventLog> make() { return std::make_shared<EventLog>(); }
    static std::shared_ptr<TerminalReports> sink(const std::shared_ptr<EventLog>& log) { return log; }

    void session_opened(const TerminalSessionInfo& s) override { add({s.workspace_id, "opened", s, s.id}); }
    void session_retitled(const TerminalSessionInfo& s) override { add({s.workspace_id, "retitled", s, s.id}); }
    void session_ended(const TerminalSessionInfo& s) override { add({s.workspace_id, "ended", s, s.id}); }
    void session_closed(const std::string& workspace_id, const std::string& session_id) override {
        add({workspace_id, "closed", std::nullopt, session_id});
    }

    std::vector<Item> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& i : items_)
                if (pred(i)) return true;
            return false;
        });
    }

private:
    void add(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

// The session's record when the item reports a new one (opened, retitled, ended).
inline const TerminalSessionInfo* updated(const EventLog::Item& item) {
    return item.session ? &*item.session : nullptr;
}

// The session's id when the item reports it closed.
inline const std::string* removed(const EventLog::Item& item) {
    return item.what == "closed" ? &item.session_id : nullptr;
}

// What a viewer has taken from a session's stream so far.
struct Viewer {
    TerminalSubscription stream;
    std::string output;
    std::vector<TerminalStreamEvent> events;  // in order, output included
    bool closed = false;

    void take(TerminalStreamEvent e) {
        if (auto* o = std::get_if<terminal_stream::Output>(&e)) output += *o->bytes;
        events.push_back(std::move(e));
    }

    // Drains until `done` holds or the stream ends; false on timeout.
    template <class Pred>
    bool until(Pred done, std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(*this)) {
            if (closed) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            auto r = stream.receive_for(deadline - now);
            if (auto* e = std::get_if<TerminalStreamEvent>(&r)) take(std::move(*e));
            else if (std::holds_alternative<BroadcastClosed>(r)) closed = true;
        }
        return true;
    }
    bool until_output(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return until([&](Viewer& v) { return v.output.find(text) != std::string::npos; }, timeout);
    }
    // Takes whatever arrives within `quiet`.
    void settle(std::chrono::milliseconds quiet = 300ms) {
        until([](Viewer&) { return false; }, quiet);
    }
};

inline Viewer attach(TerminalManager& m, const std::string& id, std::string* scrollback = nullptr,
                     TerminalSessionInfo* info = nullptr) {
    auto a = m.get_session_attach(id);
    EXPECT_TRUE(a.has_value());
    if (!a) return {};
    if (scrollback) *scrollback = a->scrollback;
    if (info) *info = a->info;
    return Viewer{std::move(a->stream), {}, {}, false};
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "lurvik-term-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace lurvik
