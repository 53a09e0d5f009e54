#pragma once
// Terminal sessions: the user's shell in a pseudo-terminal, one session per terminal tab,
// kept alive while no client is attached, with its recent output kept for the next client.
// Each session has three threads of its own: a writer feeding queued input to the
// terminal, a reader keeping the scrollback, broadcasting output and following the title
// and working folder, and a reaper recording the shell's exit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "error/error.h"
#include "os/os_env.h"
#include "os/pty.h"
#include "protocol/terminal.h"
#include "terminal/terminal_environment.h"

namespace lurvik {

using proto::terminal::CreateTerminalReq;
using proto::terminal::TerminalSessionInfo;

inline constexpr std::size_t kMaxTerminalSessions = 24;
inline constexpr std::size_t kTerminalScrollbackBytes = 131072;
inline constexpr std::size_t kTerminalStreamCapacity = 512;
inline constexpr std::size_t kTerminalInputQueueChunks = 1024;
inline constexpr std::size_t kTerminalReadBytes = 8192;

// Events of one session's own stream.
namespace terminal_stream {
// 1 to 8192 bytes of output, shared by every subscriber without a copy.
struct Output {
    std::shared_ptr<const std::string> bytes;
};
// The session's record after it changed.
struct Meta {
    TerminalSessionInfo session;
};
// The shell has ended; no code when waiting for it failed.
struct Exited {
    std::optional<std::int32_t> exit_code;
};
}  // namespace terminal_stream

using TerminalStreamEvent = std::variant<terminal_stream::Output, terminal_stream::Meta, terminal_stream::Exited>;
using TerminalSubscription = BroadcastSubscription<TerminalStreamEvent>;

// What a client attaching to a session starts from. `scrollback` and `stream` were taken
// together: every output byte is in exactly one of them, the scrollback holding the older.
// The stream ends (BroadcastClosed) when the session is closed, after what it still holds.
// An asynchronous client waits with `stream.ready_or_notify(waker)`: the waker runs on the
// sending thread (the session's reader holding its output lock, a resize, or a close under
// the manager's table lock), so it must only schedule work (post to an executor), never
// call back into the manager.
struct TerminalAttach {
    TerminalSessionInfo info;
    std::string scrollback;
    TerminalSubscription stream;
};

// Where the manager and its threads report what happened to sessions (the daemon announces it).
// Called from any thread; must not call back into the manager. Records are copies.
class TerminalReports {
public:
    virtual ~TerminalReports() = default;
    virtual void session_opened(const TerminalSessionInfo& session) = 0;
    // The shell set the session's title or working folder.
    virtual void session_retitled(const TerminalSessionInfo& session) = 0;
    // The shell ended; the record holds its exit code.
    virtual void session_ended(const TerminalSessionInfo& session) = 0;
    // Closed by a client or with its workspace, or evicted to make room.
    virtual void session_closed(const std::string& workspace_id, const std::string& session_id) = 0;
};

// Starts a detached thread running `body`; returns the error text when it cannot.
using ThreadStarter = std::function<std::optional<std::string>(const std::string& name, std::function<void()> body)>;

struct TerminalManagerOptions {
    std::uint16_t port = 0;  // handed to shells as LURVIK_PORT
    // The operating system's parts terminals use; each is required.
    std::shared_ptr<PtySystem> pty;
    std::shared_ptr<const Environment> environment;  // what shells inherit, read at each create
    std::shared_ptr<const WallClock> wall_clock;     // session creation times
    std::shared_ptr<const MonotonicClock> monotonic_clock;
    ThreadStarter start_thread;  // default: detached system threads
    // How long a closed session's shell may take to end after its hang-up before it is killed.
    std::chrono::milliseconds hangup_grace{2000};
};

// Options holding the seam's parts terminals use.
TerminalManagerOptions terminal_options(const OsEnv& os, std::uint16_t port);

class ManagedTerminal;
struct ShellPlan;
struct RunningShell;
class InputReceiver;

class TerminalManager {
public:
    // `reports` may be null (nothing is reported).
    TerminalManager(std::shared_ptr<TerminalReports> reports, TerminalManagerOptions options);
    // Hangs up every shell still in the table, kills those still running after the grace
    // period; announces nothing.
    ~TerminalManager();
    TerminalManager(const TerminalManager&) = delete;
    TerminalManager& operator=(const TerminalManager&) = delete;

    Result<TerminalSessionInfo> create_session(const std::string& workspace_id,
                                               const std::filesystem::path& workspace_root,
                                               const CreateTerminalReq& req);
    // Oldest first.
    std::vector<TerminalSessionInfo> list_workspace_sessions(std::string_view workspace_id) const;
    Result<TerminalAttach> get_session_attach(std::string_view session_id) const;
    Result<TerminalSessionInfo> resize_session(std::string_view session_id, std::uint16_t cols, std::uint16_t rows);
    // Never waits: a full queue refuses. Input for an exited session is dropped.
    VoidResult write_input(std::string_view session_id, std::string_view bytes);
    // True when a session was removed.
    bool close_session(std::string_view session_id);
    void close_workspace_sessions(std::string_view workspace_id);

private:
    std::shared_ptr<ManagedTerminal> find(std::string_view session_id) const;
    // The steps of create_session: evicting the oldest exited session when the table is
    // full, choosing the shell and its surroundings, starting it with its terminal, and
    // starting the session's writer, reader and reaper threads.
    VoidResult make_room();
    Result<ShellPlan> plan_shell(const std::string& workspace_id, const std::filesystem::path& workspace_root,
                                 const CreateTerminalReq& req) const;
    Result<RunningShell> spawn_shell(const ShellPlan& plan) const;
    VoidResult start_io_threads(const std::shared_ptr<ManagedTerminal>& session, RunningShell& shell,
                                InputReceiver input_rx);
    // Hangs the session up and kills what still runs after the grace period.
    void end_after_grace(const std::shared_ptr<ManagedTerminal>& session);

    std::shared_ptr<TerminalReports> reports_;
    TerminalManagerOptions options_;
    mutable std::mutex table_mutex_;
    std::vector<std::shared_ptr<ManagedTerminal>> table_;  // in insertion order
};

}  // namespace lurvik
