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
namespace ev = proto::events::server_event;
using proto::events::ServerEvent;
using testing::FakePtySystem;
using testing::FakeTerminal;

// Records what the manager announces; shared with the session threads, which may outlive a test.
class EventLog {
public:
    struct Item {
        std::optional<std::string> workspace_id;
        ServerEvent event;
    };

    static std::shared_ptr<EventLog> make() { return std::make_shared<EventLog>(); }

    static TerminalEventSink sink(const std::shared_ptr<EventLog>& log) {
        return [log](std::optional<std::string> ws, ServerEvent event) {
            std::lock_guard lock(log->mutex_);
            log->items_.push_back({std::move(ws), std::move(event)});
            log->changed_.notify_all();
        };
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
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
};

inline const TerminalSessionInfo* updated(const EventLog::Item& item) {
    auto* u = std::get_if<ev::TerminalUpdated>(&item.event);
    return u ? &u->session : nullptr;
}

inline const std::string* removed(const EventLog::Item& item) {
    auto* r = std::get_if<ev::TerminalRemoved>(&item.event);
    return r ? &r->session_id : nullptr;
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
