/*
 * Runs shells in pseudo-terminals and shares each one's output among attached clients. Creating a
 * session makes room in the table, plans and spawns the shell, enters the session in the table and
 * only then starts its threads. Input passes through a bounded queue to the writer thread; output
 * goes from the reader into the scrollback and the broadcast under one lock, so a client can
 * attach without a gap. Closing takes the session out of the table first and hangs it up
 * afterwards, and the closed flag tells the reader and the reaper to stop announcing.
 */
#include "terminal/terminal.h"

#include <condition_variable>

#include <signal.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "base/uuid.h"
#include "os/detached_thread.h"
#include "terminal/input_queue.h"
#include "terminal/osc_scanner.h"
#include "terminal/scrollback.h"

namespace lurvik {

// One session, shared by the table, its threads and nothing else: attached clients hold
// only their stream subscription.
class ManagedTerminal {
public:
    // Members are initialised in declaration order, so id and workspace_id must stay declared
    // above info_, whose initialiser moves the record away.
    ManagedTerminal(TerminalSessionInfo info, std::shared_ptr<InputSender> input, std::unique_ptr<PtyMaster> master,
                    std::unique_ptr<PtyKiller> killer)
        : id(info.id),
          workspace_id(info.workspace_id),
          info_(std::move(info)),
          input_tx_(std::move(input)),
          master_(std::move(master)),
          killer_(std::move(killer)) {}

    const std::string id;
    const std::string workspace_id;  // never changes, so it is read without the info lock
    // Meta and Exited events are sent without the scrollback lock; only output has to be matched
    // with the snapshot.
    BroadcastSender<TerminalStreamEvent> output_tx{kTerminalStreamCapacity};
    // Atomic because the reader and the reaper test it without a lock while a closing thread sets
    // it. It never goes back to false.
    std::atomic<bool> closed{false};

    TerminalSessionInfo info_copy() {
        std::lock_guard lock(info_mutex_);
        return info_.clone();
    }

    std::int64_t created_at_ms() {
        std::lock_guard lock(info_mutex_);
        return info_.created_at_ms;
    }

    bool exited() {
        std::lock_guard lock(info_mutex_);
        return info_.exited;
    }

    // The reader has taken everything the terminal will give (or stopped).
    void mark_reader_finished() {
        {
            // The flag is set under the mutex so that a waiter caught between testing it and
            // falling asleep cannot miss the wake-up.
            std::lock_guard lock(reader_mutex_);
            reader_finished_ = true;
        }
        reader_cv_.notify_all();
    }

    // Lets the reader pass on the shell's last output before its exit is announced; bounded,
    // since a program the shell left running may keep the terminal open.
    void wait_reader_finished(std::chrono::milliseconds limit) {
        std::unique_lock lock(reader_mutex_);
        // The predicate makes this return at once when the reader has already finished, and
        // absorbs spurious wake-ups. The result is ignored because the reaper goes on either way.
        reader_cv_.wait_for(lock, limit, [&] { return reader_finished_; });
    }

    // Closes the process side: the shell's process group and the terminal's foreground
    // group are hung up, the terminal is released, and attached clients see their stream
    // end once they have taken what it holds. Returns the killer (none once the shell has
    // been reaped), with which the caller makes sure a shell ignoring the hang-up ends.
    std::shared_ptr<PtyKiller> hang_up() {
        // The flag is set before the signal, so a reaper woken by the shell's death already finds
        // the session closed and does not report an exit as well.
        closed = true;
        // A second call, or one after the reaper's drop_killer, gets null here and sends no
        // signal.
        std::shared_ptr<PtyKiller> killer = take(killer_mutex_, killer_);
        if (killer) killer->signal_group(SIGHUP);
        drop_input();
        take(master_mutex_, master_);
        output_tx.close();
        return killer;
    }

    // For a creation that fails after the shell started: the shell must not outlive it.
    void kill_hard() {
        {
            // The kill goes out while the slot is still filled, because hang_up empties it.
            // hang_up then releases the terminal and ends the streams.
            std::lock_guard lock(killer_mutex_);
            if (killer_) killer_->signal_group(SIGKILL);
        }
        hang_up();
    }

    void drop_input() { take(input_mutex_, input_tx_); }
    void drop_master() { take(master_mutex_, master_); }
    void drop_killer() { take(killer_mutex_, killer_); }

    // Hands out a shared reference so that the send itself happens outside the lock. A caller that
    // fetched it before drop_input keeps the sender alive until it lets go.
    std::shared_ptr<InputSender> input_sender() {
        std::lock_guard lock(input_mutex_);
        return input_tx_;
    }

    // Resizes the terminal while it is still open; an exited session only changes its record.
    std::optional<std::string> resize_pty(PtySize size) {
        // Held through the resize, so drop_master cannot take the master away in the middle of it.
        // An empty result means success, a string is the error text.
        std::lock_guard lock(master_mutex_);
        if (!master_) return std::nullopt;
        auto r = master_->resize(size);
        if (!r) return r.error();
        return std::nullopt;
    }

    TerminalSessionInfo set_size(std::uint16_t cols, std::uint16_t rows) {
        std::lock_guard lock(info_mutex_);
        info_.cols = cols;
        info_.rows = rows;
        return info_.clone();
    }

    // Applies the title and folder changes of one read; a copy when the record changed.
    std::optional<TerminalSessionInfo> apply(const std::vector<OscUpdate>& updates) {
        // Updates are applied in order, so the last title or folder of a read wins. A text for
        // which the parser returns no value leaves its field alone, and an equal value does not
        // count as a change, so a prompt repeating the same title causes no events.
        std::lock_guard lock(info_mutex_);
        bool changed = false;
        for (const auto& u : updates) {
            auto value = u.kind == OscUpdate::Kind::Title ? title_from_osc(u.text) : working_folder_from_osc(u.text);
            std::string& field = u.kind == OscUpdate::Kind::Title ? info_.title : info_.cwd;
            if (value && *value != field) {
                field = std::move(*value);
                changed = true;
            }
        }
        if (!changed) return std::nullopt;
        return info_.clone();
    }

    // The session stays in the table after this and can still be listed and attached; the exited
    // flag is what lets make_room evict it.
    TerminalSessionInfo mark_exited(std::optional<std::int32_t> code) {
        std::lock_guard lock(info_mutex_);
        info_.exited = true;
        info_.exit_code = code;
        return info_.clone();
    }

    // The reader appends and broadcasts under the same lock that attach holds while it
    // copies and subscribes, so each byte lands in exactly one of the two.
    void publish_output(std::shared_ptr<const std::string> chunk) {
        std::lock_guard lock(scrollback_mutex_);
        // The append must come first, since the send moves the chunk away.
        scrollback_.append(*chunk);
        output_tx.send(terminal_stream::Output{std::move(chunk)});
    }

    std::pair<std::string, TerminalSubscription> snapshot_and_subscribe() {
        // If 10 bytes were published before this lock is taken and 5 after it is released, the
        // snapshot ends with the 10 and the stream delivers the 5.
        std::lock_guard lock(scrollback_mutex_);
        auto sub = output_tx.subscribe();
        return {scrollback_.snapshot(), std::move(sub)};
    }

private:
    std::mutex reader_mutex_;
    std::condition_variable reader_cv_;
    bool reader_finished_ = false;
    // Empties a slot under its mutex and returns the old value, so whatever the caller does with
    // it, destruction included, happens after the lock is released.
    template <class P>
    static P take(std::mutex& m, P& slot) {
        std::lock_guard lock(m);
        return std::exchange(slot, nullptr);
    }

    // The manager takes some of these locks while holding its table lock (make_room,
    // list_workspace_sessions), so code holding one of them must not reach for the table lock, or
    // the two could deadlock.
    std::mutex info_mutex_;
    TerminalSessionInfo info_;
    std::mutex scrollback_mutex_;
    Scrollback scrollback_{kTerminalScrollbackBytes};
    std::mutex input_mutex_;
    std::shared_ptr<InputSender> input_tx_;
    std::mutex master_mutex_;
    std::unique_ptr<PtyMaster> master_;
    std::mutex killer_mutex_;
    std::unique_ptr<PtyKiller> killer_;
};

namespace {

// With the column limits 100, 20 and 500, a request for 10 gives 20, 900 gives 500 and no request
// gives 100. The fallback itself is not clamped.
std::uint16_t clamp_size(std::optional<std::uint16_t> value, std::uint16_t fallback, std::uint16_t lo,
                         std::uint16_t hi) {
    if (!value) return fallback;
    return std::clamp(*value, lo, hi);
}

// A requested title that is blank after trimming counts as absent. The shell's file name is used
// then, /usr/bin/zsh giving "zsh"; a path ending in a slash has no file name and gives "shell".
std::string session_title(const std::string& shell, const std::optional<std::string>& requested) {
    if (requested) {
        std::string t(trim_white_space(*requested));
        if (!t.empty()) return t;
    }
    std::string name = std::filesystem::path(shell).filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "shell";
    return name;
}

// A blank or absent folder means the root. With root /w, "src" gives /w/src, while "/tmp" stands
// by itself.
Result<std::filesystem::path> resolve_working_folder(const std::filesystem::path& root,
                                                     const std::optional<std::string>& cwd) {
    // c_str() is read only up to the first NUL, so a path containing one would be checked as a
    // shorter path than the one given.
    if (cwd)
        if (auto nul = refuse_nul_in_path(*cwd); !nul) return unexpected(std::move(nul).error());
    std::string requested = cwd ? std::string(trim_white_space(*cwd)) : std::string();
    std::filesystem::path folder;
    if (requested.empty()) folder = root;
    else if (std::filesystem::path(requested).is_absolute()) folder = requested;
    else folder = root / requested;

    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted. Every failure of stat, a
    // refused permission included, is reported as not found.
    if (::stat(folder.c_str(), &st) != 0)
        return unexpected(
            DaemonError::not_found(fmt::format("terminal working directory not found: {}", folder.string())));
    if (!S_ISDIR(st.st_mode))
        return unexpected(
            DaemonError::bad_request(fmt::format("terminal working path is not a directory: {}", folder.string())));
    std::error_code ec;
    // Resolves links and dot segments. Should that fail after the checks have passed, the
    // unresolved folder is used instead of refusing the session.
    auto canonical = std::filesystem::canonical(folder, ec);
    return ec ? folder : canonical;
}

// Trailing line ends are stripped and one newline is added, so "ls\r\n" becomes "ls\n" and the
// shell sees Enter once. Line breaks inside the command stay, and a command made only of line ends
// gives no input at all.
std::string initial_input(const std::optional<std::string>& command) {
    if (!command) return {};
    std::string_view c(*command);
    while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.remove_suffix(1);
    if (c.empty()) return {};
    return std::string(c) + "\n";
}

void run_writer(InputReceiver& input, PtyWriter& writer) {
    // One thread writes the chunks one after the other, so input from several clients is not mixed
    // within a chunk. The loop ends when receive yields nothing or a write fails; the result of
    // the flush is ignored.
    while (auto chunk = input.receive()) {
        if (!writer.write_all(*chunk)) return;
        (void)writer.flush();
    }
}

void run_reader(const std::shared_ptr<ManagedTerminal>& session, PtyReader& reader,
                const std::shared_ptr<TerminalReports>& reports) {
    // A destructor does the marking so that each return below releases the reaper from its wait.
    struct FinishedGuard {
        ManagedTerminal& session;
        ~FinishedGuard() { session.mark_reader_finished(); }
    } finished{*session};
    std::array<char, kTerminalReadBytes> buffer;
    // One scanner serves all the reads, because a read may end in the middle of a sequence.
    OscTitleScanner scanner;
    std::vector<OscUpdate> updates;
    for (;;) {
        auto n = reader.read(buffer);
        // An error is an ordinary end here: on Linux, reading a master fails with EIO once the
        // other side is fully closed.
        if (!n || *n == 0) return;
        // A program that outlived the hang-up may still be writing; its output is discarded once
        // the session is closed.
        if (session->closed) return;
        auto chunk = std::make_shared<const std::string>(buffer.data(), *n);
        updates.clear();
        scanner.scan(*chunk, updates);
        if (!updates.empty()) {
            if (auto changed = session->apply(updates); changed && !session->closed) {
                // Sent before publish_output, so clients get the new record ahead of the bytes
                // that caused it.
                session->output_tx.send(terminal_stream::Meta{*changed});
                if (reports) reports->session_retitled(*changed);
            }
        }
        session->publish_output(std::move(chunk));
    }
}

void run_reaper(const std::shared_ptr<ManagedTerminal>& session, PtyChild& child,
                const std::shared_ptr<TerminalReports>& reports) {
    std::optional<std::int32_t> code = child.wait();
    // Waiting first lets Exited normally follow the shell's last output in the stream. After a
    // second the announcement goes ahead regardless.
    session->wait_reader_finished(std::chrono::seconds(1));
    // These three drops reduce the session to its record and scrollback: write_input discards
    // further bytes, a resize only alters the record, and a later hang_up has nobody to signal.
    session->drop_input();
    session->drop_master();
    session->drop_killer();
    if (!session->closed) {
        TerminalSessionInfo copy = session->mark_exited(code);
        // Tested again because a close may have come in while the record was being marked.
        if (!session->closed) {
            session->output_tx.send(terminal_stream::Exited{code});
            session->output_tx.send(terminal_stream::Meta{copy});
            if (reports) reports->session_ended(copy);
        }
    }
}

DaemonError session_not_found(std::string_view id) {
    return DaemonError::not_found(fmt::format("terminal session not found: {}", id));
}

}  // namespace

// start_thread stays empty here and is filled in by the manager's constructor; hangup_grace keeps
// its default.
TerminalManagerOptions terminal_options(const OsEnv& os, std::uint16_t port) {
    TerminalManagerOptions options;
    options.port = port;
    options.pty = os.ptys;
    options.environment = os.environment;
    options.wall_clock = os.wall_clock;
    options.monotonic_clock = os.monotonic_clock;
    return options;
}

TerminalManager::TerminalManager(std::shared_ptr<TerminalReports> reports, TerminalManagerOptions options)
    : reports_(std::move(reports)), options_(std::move(options)) {
    if (!options_.start_thread) options_.start_thread = start_detached_thread;
}

TerminalManager::~TerminalManager() {
    std::vector<std::shared_ptr<ManagedTerminal>> sessions;
    {
        // Swapping the table out keeps the lock short, and the hang-ups below run without it.
        std::lock_guard lock(table_mutex_);
        sessions.swap(table_);
    }
    std::vector<std::shared_ptr<PtyKiller>> killers;
    for (auto& s : sessions)
        if (auto killer = s->hang_up()) killers.push_back(std::move(killer));
    // One grace period for all of them.
    const MonotonicClock& clock = *options_.monotonic_clock;
    // Taken after every shell has been hung up, so they use the time together: with 2000 ms of
    // grace, a first shell that needs 1500 leaves 500 for the second.
    const auto deadline = clock.now() + options_.hangup_grace;
    for (auto& killer : killers) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        // Once the deadline has passed, the time left is negative; the clamp turns it into a wait
        // of zero for the remaining shells.
        if (!killer->wait_reaped(std::max(left, std::chrono::milliseconds(0)))) killer->signal_group(SIGKILL);
    }
}

// The hang-up runs on the caller's thread and only the waiting moves elsewhere. Without a killer
// the shell has already been reaped and there is nothing to wait for.
void TerminalManager::end_after_grace(const std::shared_ptr<ManagedTerminal>& session) {
    auto killer = session->hang_up();
    if (!killer) return;
    const auto grace = options_.hangup_grace;
    // Captures the killer and a copy of the grace, not this, because the detached thread may
    // outlive the manager.
    auto finish = [killer, grace] {
        if (!killer->wait_reaped(grace)) killer->signal_group(SIGKILL);
    };
    // Waiting must not hold up the caller (a request); without a thread there is no grace.
    if (options_.start_thread("pty-hup-" + session->id.substr(0, 8), finish)) killer->signal_group(SIGKILL);
}

// Returns an owning pointer, so the caller can go on using the session even if another thread
// removes it from the table meanwhile.
std::shared_ptr<ManagedTerminal> TerminalManager::find(std::string_view session_id) const {
    std::lock_guard lock(table_mutex_);
    for (const auto& s : table_)
        if (s->id == session_id) return s;
    return nullptr;
}

// What a new session will run, and where.
struct ShellPlan {
    std::string shell;
    std::string title;
    std::filesystem::path folder;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    PtySpawnSpec spec;
};

// A started shell with both ends of its terminal.
struct RunningShell {
    // Shared because both the reaper thread and the failure path of start_io_threads wait on it.
    std::shared_ptr<PtyChild> child;
    std::unique_ptr<PtyKiller> killer;
    std::unique_ptr<PtyMaster> master;
    std::unique_ptr<PtyReader> reader;
    std::unique_ptr<PtyWriter> writer;
};

VoidResult TerminalManager::make_room() {
    // Make room by evicting the oldest exited session, whatever its workspace.
    std::shared_ptr<ManagedTerminal> evicted;
    {
        std::lock_guard lock(table_mutex_);
        if (table_.size() >= kMaxTerminalSessions) {
            // end() stands for "none found yet", so the first exited session is taken whatever its
            // time. The strict comparison keeps the earlier entry on a tie: for exited sessions
            // created at 300, 100 and 100, the second is evicted.
            auto oldest = table_.end();
            std::int64_t oldest_ms = 0;
            for (auto it = table_.begin(); it != table_.end(); ++it) {
                if (!(*it)->exited()) continue;
                std::int64_t created = (*it)->created_at_ms();
                if (oldest == table_.end() || created < oldest_ms) {
                    oldest = it;
                    oldest_ms = created;
                }
            }
            // Running sessions are never evicted; when the full table holds no exited one, the new
            // session is refused.
            if (oldest == table_.end())
                return unexpected(DaemonError::bad_request(
                    "maximum of 24 terminal sessions reached; close an unused terminal first"));
            // The pointer is copied out before the erase, which would otherwise drop the table's
            // reference and leave nothing to hang up or report.
            evicted = *oldest;
            table_.erase(oldest);
            // run_reaper drops the killer before it sets the exited flag, so this signals nobody
            // and needs no grace period. It serves to end the streams of clients still attached.
            evicted->hang_up();
        }
    }
    // Reported after the table lock is released, so a slow listener does not hold up other
    // requests.
    if (evicted && reports_) reports_->session_closed(evicted->workspace_id, evicted->id);
    return Ok{};
}

Result<ShellPlan> TerminalManager::plan_shell(const std::string& workspace_id,
                                              const std::filesystem::path& workspace_root,
                                              const CreateTerminalReq& req) const {
    // Checked first, since the folder is the only part of the plan that can be refused.
    auto folder = resolve_working_folder(workspace_root, req.cwd);
    if (!folder) return unexpected(std::move(folder).error());

    ShellPlan plan;
    plan.cols = clamp_size(req.cols, 100, 20, 500);
    plan.rows = clamp_size(req.rows, 28, 5, 250);
    // One reading of the environment serves both the choice of the shell and the variables handed
    // to it, so the two agree.
    const EnvironmentList base = options_.environment->entries();
    plan.shell = choose_shell(base);
    plan.title = session_title(plan.shell, req.title);
    plan.folder = *folder;
    plan.spec.program = plan.shell;
    plan.spec.args = shell_arguments(plan.shell);
    plan.spec.cwd = folder->string();
    plan.spec.env = session_environment(base, workspace_id, workspace_root.string(), options_.port);
    // PtySize takes rows before columns, the reverse of the argument order of set_size and
    // resize_session.
    plan.spec.size = PtySize{plan.rows, plan.cols};
    return plan;
}

Result<RunningShell> TerminalManager::spawn_shell(const ShellPlan& plan) const {
    auto process = options_.pty->spawn(plan.spec);
    if (!process) {
        const auto& e = process.error();
        if (e.stage == PtySpawnError::Stage::OpenPty)
            return unexpected(DaemonError::internal(fmt::format("failed opening pty: {}", e.error)));
        return unexpected(DaemonError::internal(fmt::format("failed spawning shell '{}': {}", plan.shell, e.error)));
    }
    RunningShell shell;
    shell.child = std::move(process->child);
    // Taken before the steps that can fail, because abandon needs it.
    shell.killer = shell.child->killer();

    // From here a failure must not leave the shell running with nobody to wait for it.
    auto abandon = [&](DaemonError error) -> Result<RunningShell> {
        // The kill must come first, as wait blocks until the shell ends. The wait then reaps it,
        // so no zombie process is left.
        shell.killer->signal(SIGKILL);
        shell.child->wait();
        return unexpected(std::move(error));
    };
    auto reader = process->master->clone_reader();
    if (!reader) return abandon(DaemonError::internal(fmt::format("failed cloning pty reader: {}", reader.error())));
    auto writer = process->master->take_writer();
    if (!writer) return abandon(DaemonError::internal(fmt::format("failed opening pty writer: {}", writer.error())));
    // The master moves into the result only after both ends have been obtained from it.
    shell.master = std::move(process->master);
    shell.reader = std::move(*reader);
    shell.writer = std::move(*writer);
    return shell;
}

VoidResult TerminalManager::start_io_threads(const std::shared_ptr<ManagedTerminal>& session, RunningShell& shell,
                                             InputReceiver input_rx) {
    const std::string suffix = session->id.substr(0, 8);
    std::shared_ptr<PtyChild> child = shell.child;
    auto failed_thread = [&](std::string_view which, const std::string& error) -> VoidResult {
        // A session whose threads are not all running is unreachable: take it out again
        // and end its shell. The threads already started end with it.
        {
            std::lock_guard lock(table_mutex_);
            std::erase(table_, session);
        }
        session->kill_hard();
        // The reaper is started last, so none is running on any path that gets here and this call
        // has to reap the shell.
        child->wait();
        return unexpected(DaemonError::internal(fmt::format("failed spawning pty {} thread: {}", which, error)));
    };

    // The thread bodies must be copyable, so the one-owner parts travel in shared handles.
    auto rx = std::make_shared<InputReceiver>(std::move(input_rx));
    std::shared_ptr<PtyWriter> pty_writer = std::move(shell.writer);
    std::shared_ptr<PtyReader> pty_reader = std::move(shell.reader);
    // The threads hold their own reference to the reports instead of this, since they are detached
    // and may outlive the manager.
    auto reports = reports_;
    // The starter returns an error text, so a set value means that the thread did not start.
    if (auto error = options_.start_thread("pty-write-" + suffix, [rx, pty_writer] { run_writer(*rx, *pty_writer); }))
        return failed_thread("writer", *error);
    if (auto error = options_.start_thread(
            "pty-read-" + suffix, [session, pty_reader, reports] { run_reader(session, *pty_reader, reports); }))
        return failed_thread("reader", *error);
    if (auto error = options_.start_thread("pty-wait-" + suffix,
                                           [session, child, reports] { run_reaper(session, *child, reports); }))
        return failed_thread("reaper", *error);
    return Ok{};
}

Result<TerminalSessionInfo> TerminalManager::create_session(const std::string& workspace_id,
                                                            const std::filesystem::path& workspace_root,
                                                            const CreateTerminalReq& req) {
    if (auto room = make_room(); !room) return unexpected(std::move(room).error());
    auto plan = plan_shell(workspace_id, workspace_root, req);
    if (!plan) return unexpected(std::move(plan).error());
    auto shell = spawn_shell(*plan);
    if (!shell) return unexpected(std::move(shell).error());

    auto [input_tx, input_rx] = make_input_queue(kTerminalInputQueueChunks);
    // Queued before the session is in the table, so the initial command comes ahead of anything a
    // client types.
    if (std::string first = initial_input(req.initial_command); !first.empty()) input_tx->try_send(std::move(first));

    TerminalSessionInfo info;
    info.id = new_uuid_v4();
    info.workspace_id = workspace_id;
    info.title = plan->title;
    info.cwd = path_text(plan->folder);
    info.shell = plan->shell;
    info.cols = plan->cols;
    info.rows = plan->rows;
    info.created_at_ms = options_.wall_clock->now_ms();
    // The record is copied into the session, not moved, because the report and the result below
    // still need it.
    auto session =
        std::make_shared<ManagedTerminal>(info, input_tx, std::move(shell->master), std::move(shell->killer));
    {
        // From here clients can find the session; start_io_threads takes it out again if a thread
        // cannot be started.
        std::lock_guard lock(table_mutex_);
        table_.push_back(session);
    }
    if (auto started = start_io_threads(session, *shell, std::move(input_rx)); !started)
        return unexpected(std::move(started).error());

    if (reports_) reports_->session_opened(info);
    return info;
}

std::vector<TerminalSessionInfo> TerminalManager::list_workspace_sessions(std::string_view workspace_id) const {
    std::vector<TerminalSessionInfo> out;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& s : table_)
            if (s->workspace_id == workspace_id) out.push_back(s->info_copy());
    }
    // Insertion order is not enough, since creation times come from the wall clock, which can be
    // set back. The stable sort keeps insertion order for equal times.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.created_at_ms < b.created_at_ms; });
    return out;
}

Result<TerminalAttach> TerminalManager::get_session_attach(std::string_view session_id) const {
    auto session = find(session_id);
    if (!session) return unexpected(session_not_found(session_id));
    // The record is read only after subscribing. A change falling in between is then in the record
    // and may arrive once more as Meta; the other order could miss it altogether.
    auto [scrollback, stream] = session->snapshot_and_subscribe();
    return TerminalAttach{session->info_copy(), std::move(scrollback), std::move(stream)};
}

Result<TerminalSessionInfo> TerminalManager::resize_session(std::string_view session_id, std::uint16_t cols,
                                                            std::uint16_t rows) {
    auto session = find(session_id);
    if (!session) return unexpected(session_not_found(session_id));
    // The same limits as in plan_shell. Sizes out of range are adjusted, not refused: 0 columns
    // become 20.
    rows = std::clamp<std::uint16_t>(rows, 5, 250);
    cols = std::clamp<std::uint16_t>(cols, 20, 500);
    // The terminal is resized before the record, so a failure leaves the old size in the record
    // and sends nothing to clients.
    if (auto error = session->resize_pty(PtySize{rows, cols}))
        return unexpected(DaemonError::internal(fmt::format("failed resizing pty: {}", *error)));
    TerminalSessionInfo copy = session->set_size(cols, rows);
    session->output_tx.send(terminal_stream::Meta{copy});
    return copy;
}

VoidResult TerminalManager::write_input(std::string_view session_id, std::string_view bytes) {
    auto session = find(session_id);
    if (!session) return unexpected(session_not_found(session_id));
    auto sender = session->input_sender();
    if (!sender) return Ok{};
    // Copied into a string because the caller's view need not outlive this call, while the writer
    // thread takes the chunk later.
    if (!sender->try_send(std::string(bytes)))
        return unexpected(DaemonError::internal("terminal input buffer full or closed"));
    return Ok{};
}

bool TerminalManager::close_session(std::string_view session_id) {
    std::shared_ptr<ManagedTerminal> session;
    {
        // Finding and erasing share one lock, so of two simultaneous closes only one gets the
        // session; the other returns false and the closing is reported once.
        std::lock_guard lock(table_mutex_);
        auto it = std::find_if(table_.begin(), table_.end(), [&](const auto& s) { return s->id == session_id; });
        if (it == table_.end()) return false;
        session = *it;
        table_.erase(it);
    }
    end_after_grace(session);
    if (reports_) reports_->session_closed(session->workspace_id, session->id);
    return true;
}

void TerminalManager::close_workspace_sessions(std::string_view workspace_id) {
    // Ids are collected first because close_session locks the table itself, and a std::mutex must
    // not be locked twice by one thread. A session that someone else closes meanwhile is simply
    // not found.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& s : table_)
            if (s->workspace_id == workspace_id) ids.push_back(s->id);
    }
    for (const auto& id : ids) close_session(id);
}

}  // namespace lurvik
