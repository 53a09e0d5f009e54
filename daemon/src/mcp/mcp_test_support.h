#pragma once
// Stand-ins for the agent bridge's tests and benchmark: the daemon's engines in memory
// (workspaces and notes in vectors, folders real temporary ones, every watch request and
// event recorded), and a small HTTP server on the loopback address.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/agent_services.h"
#include "base/text_utf8.h"
#include "testing/test_support.h"

namespace lurvik::mcp_testing {

namespace review = proto::review;
namespace events = proto::events;

using ScratchDir = testing::TempDir;

// One emit call as the fake received it; workspace_id is empty when the caller named no workspace.
struct EmittedEvent {
    std::optional<std::string> workspace_id;
    events::ServerEvent event;
};

// Failures are provoked in two ways: through the fail_ fields, which stay in force until the test
// resets them, and through special arguments such as the baseline "nope" or the regex "(".
class FakeAgentServices : public mcp::AgentServices {
public:
    // ---- what the fake holds
    std::vector<WorkspaceRecord> workspaces;
    // Kept in order of creation, which is also the order in which list_review_notes returns them.
    std::vector<review::ReviewNote> notes;
    // The key must equal the root's text exactly; a root without an entry is reported as not being
    // a git repository.
    std::map<std::string, std::vector<proto::git::GitWorktreeEntry>> worktrees;  // by root path
    std::optional<events::ActiveEditorContext> active_context;
    // Returned for each successful search whatever the query, with its query field overwritten by
    // the one asked.
    proto::fs::SearchResp search_answer;
    std::optional<DaemonError> fail_list_workspaces;
    std::optional<DaemonError> fail_list_notes;

    // ---- what the tools did
    std::vector<std::pair<std::string, std::string>> watched;  // id, root
    std::vector<EmittedEvent> emitted;
    // Recorded before the lookup, so roots whose request failed are in here too.
    std::vector<std::string> worktree_roots_asked;
    std::vector<std::string> overview_baselines;
    std::vector<proto::fs::SearchReq> searches;

    // A counter, not wall time. Users increment it before reading, so the first stamp is 1001 and
    // later ones are strictly greater, which keeps orderings testable without sleeping.
    std::int64_t clock_ms = 1000;
    // Shared by workspaces and notes: after ws-1 the first note is note-2.
    int next_id = 1;

    // Registers directly (as if done before the test).
    WorkspaceRecord add_workspace(const std::filesystem::path& root) { return *register_workspace(root.string()); }

    Result<WorkspaceRecord> get_workspace(std::string_view id) override {
        for (const auto& w : workspaces)
            if (w.id == id) return w;
        return unexpected(DaemonError::not_found("workspace not found: " + std::string(id)));
    }

    Result<std::vector<WorkspaceRecord>> list_workspaces() override {
        if (fail_list_workspaces) return unexpected(*fail_list_workspaces);
        // Sorts a copy, so workspaces itself stays in order of registration. The latest opened
        // comes first, and records given equal times by a test keep their relative order.
        auto sorted = workspaces;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.last_opened_ms > b.last_opened_ms; });
        return sorted;
    }

    // Registering a folder twice returns the same record with a newer last_opened_ms instead of
    // adding a second one. add_workspace dereferences this result unchecked, so it must be given a
    // directory that exists.
    Result<WorkspaceRecord> register_workspace(std::string_view root_path) override {
        const std::string text(trim_white_space(root_path));
        std::error_code ec;
        if (!std::filesystem::is_directory(text, ec))
            return unexpected(DaemonError::bad_request("directory does not exist: " + text));
        // Resolves symlinks and dots, so that different spellings of one folder compare equal
        // below. The directory was checked first because this overload throws on a path that does
        // not exist.
        const auto canonical = std::filesystem::canonical(text);
        // By reference, so that the new time is stored in the list and not in a copy.
        for (auto& w : workspaces) {
            if (w.root_path == canonical) {
                w.last_opened_ms = ++clock_ms;
                return w;
            }
        }
        WorkspaceRecord w{"ws-" + std::to_string(next_id++), canonical.filename().string(), canonical, ++clock_ms};
        workspaces.push_back(w);
        return w;
    }

    // Id, name, root and time come from the record; the git state and the counts are fixed and do
    // not depend on the folder.
    proto::WorkspaceInfo enrich_workspace(const WorkspaceRecord& w) override {
        return {.id = w.id,
                .name = w.name,
                .root_path = w.root_path.string(),
                .is_git_repo = true,
                .current_branch = "main",
                .unreviewed_files = 1,
                .changed_files = 2,
                .last_opened_ms = w.last_opened_ms};
    }

    // The filters add up, and an absent one lets each note through. file_path is compared with the
    // stored form, which has no leading slash, so "/src/a.txt" finds nothing where "src/a.txt"
    // does.
    Result<std::vector<review::ReviewNote>> list_review_notes(std::string_view workspace_id,
                                                              std::optional<review::ReviewNoteStatus> status,
                                                              std::optional<std::string> file_path) override {
        if (fail_list_notes) return unexpected(*fail_list_notes);
        std::vector<review::ReviewNote> out;
        for (const auto& n : notes) {
            if (n.workspace_id != workspace_id) continue;
            if (status && n.status != *status) continue;
            if (file_path && n.file_path != *file_path) continue;
            out.push_back(n);
        }
        return out;
    }

    // The store's rules: path trimmed and stripped of leading slashes, line 0 stored as 1.
    Result<review::ReviewNote> create_review_note(std::string_view workspace_id,
                                                  const review::CreateReviewNoteReq& req) override {
        // Trimming comes before the slashes are removed: " //src/a.txt" becomes "src/a.txt", while
        // "/" ends up empty and is refused.
        std::string_view path = trim_white_space(req.file_path);
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        if (path.empty()) return unexpected(DaemonError::bad_request("file_path cannot be empty"));
        if (trim_white_space(req.body).empty()) return unexpected(DaemonError::bad_request("body cannot be empty"));
        // Braced initialisers are evaluated in order, so created_at_ms advances the clock and
        // updated_at_ms then reads the same value.
        review::ReviewNote note{.id = "note-" + std::to_string(next_id++),
                                .workspace_id = std::string(workspace_id),
                                .file_path = std::string(path),
                                .line_number = req.line_number == 0 ? 1 : req.line_number,
                                .hunk_hash = req.hunk_hash,
                                .code_snippet = req.code_snippet,
                                .body = req.body,
                                .status = review::ReviewNoteStatus::Open,
                                .resolution_note = std::nullopt,
                                .created_at_ms = ++clock_ms,
                                .updated_at_ms = clock_ms};
        notes.push_back(note);
        return note;
    }

    // Fields absent from the request keep their value, but updated_at_ms moves even if nothing
    // else changes. The caller gets a copy, so altering it leaves the stored note alone.
    Result<review::ReviewNote> update_review_note(std::string_view note_id,
                                                  const review::UpdateReviewNoteReq& req) override {
        for (auto& n : notes) {
            if (n.id != note_id) continue;
            if (req.status) n.status = *req.status;
            if (req.resolution_note) {
                // A note of nothing but white space clears the stored resolution, which differs
                // from leaving the field out.
                const auto trimmed = trim_white_space(*req.resolution_note);
                n.resolution_note = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
            }
            if (req.body) n.body = *req.body;
            n.updated_at_ms = ++clock_ms;
            return n;
        }
        return unexpected(DaemonError::not_found("review note not found: " + std::string(note_id)));
    }

    Result<std::vector<proto::git::GitWorktreeEntry>> list_worktrees(const std::filesystem::path& root) override {
        worktree_roots_asked.push_back(root.string());
        auto it = worktrees.find(root.string());
        if (it == worktrees.end())
            return unexpected(DaemonError::bad_request("not a git repository: " + root.string()));
        return it->second;
    }

    // The same single file with two unreviewed hunks is reported for each baseline but "nope",
    // which stands for a revision git cannot find. The baseline is recorded before that check, so
    // failed requests are seen too.
    Result<review::ReviewOverview> compute_review_overview(std::string_view, const std::filesystem::path& root,
                                                           std::string_view baseline_ref) override {
        overview_baselines.emplace_back(baseline_ref);
        if (baseline_ref == "nope") return unexpected(DaemonError::from_git_message("revspec 'nope' not found"));
        review::ReviewOverview o;
        o.baseline_ref = std::string(baseline_ref);
        o.total_files = 1;
        o.total_hunks = 2;
        o.files.push_back({.path = "src/a.txt",
                           .module_path = "src",
                           .category = review::FileCategory::CoreCode,
                           .status = proto::git::GitFileStatus::Modified,
                           .staged = false,
                           .additions = 3,
                           .deletions = 1,
                           .total_hunks = 2,
                           .reviewed_hunks = 0,
                           .review_state = review::ReviewStatus::Unreviewed,
                           .modified_ms = 5,
                           .hunk_hashes = {"h1", "h2"}});
        (void)root;
        return o;
    }

    // Enough of the real rule for the tools: non-empty, inside the root, existing.
    Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view relative,
                                                    bool must_exist) override {
        if (relative.empty()) return unexpected(DaemonError::bad_request("path cannot be empty"));
        // A check of the text alone: "a..b" is refused just like "../x", and the file system is
        // not consulted.
        if (relative.find("..") != std::string_view::npos)
            return unexpected(DaemonError::forbidden("path escapes workspace: " + std::string(relative)));
        auto full = root / std::string(relative);
        std::error_code ec;
        // Without must_exist the joined path is returned whether or not anything is there.
        if (must_exist && !std::filesystem::exists(full, ec))
            return unexpected(DaemonError::not_found("path not found: " + std::string(relative)));
        return full;
    }

    Result<proto::fs::SearchResp> search_workspace(const std::filesystem::path&,
                                                   const proto::fs::SearchReq& req) override {
        searches.push_back(req);
        // The same "(" without is_regex is an ordinary query and succeeds. Either way the request
        // has been recorded by now.
        if (req.is_regex && req.query == "(") return unexpected(DaemonError::bad_request("invalid regex: missing )"));
        auto answer = search_answer;
        answer.query = req.query;
        return answer;
    }

    std::optional<events::ActiveEditorContext> get_active_context() override { return active_context; }

    void watch_workspace(std::string_view id, const std::filesystem::path& root) override {
        // Repeated requests are kept, so a test can count them as well as look for one.
        watched.emplace_back(std::string(id), root.string());
    }

    void emit(std::optional<std::string> workspace_id, events::ServerEvent event) override {
        emitted.push_back({std::move(workspace_id), std::move(event)});
    }
};

// A running process of this user whose executable is named lurvik-daemon (a copy of
// sleep), for fakes that must pass as the daemon that wrote daemon.json.
class StandInDaemonProcess {
public:
    // `hold_fd`, when given, lives on in the stand-in (as its descriptor 3): a listener the
    // test serves from is then held by the stand-in as well, as the kernel tables show it.
    explicit StandInDaemonProcess(const std::filesystem::path& dir, int hold_fd = -1) {
        // The kernel reports a process's executable by path, so the copy's file name is what makes
        // it pass as the daemon. dir has to be absolute and free of symlinks, or the wait below
        // does not see the path it compares with and runs its full 500 rounds of 10 ms, about 5 s.
        const auto exe = dir / "stand-in" / "lurvik-daemon";
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        // The child leaves through exec or _exit, so the test's own exit handlers do not run in
        // it. Descriptors it is not meant to hold are closed before the exec; otherwise it would
        // keep the test's other sockets open. Sleeping 600 seconds bounds its life should the
        // destructor not run.
        pid_ = ::fork();
        if (pid_ == 0) {
            // dup2 onto itself would keep a close-on-exec flag: cleared either way.
            if (hold_fd >= 0 && (::dup2(hold_fd, 3) != 3 || ::fcntl(3, F_SETFD, 0) != 0)) ::_exit(126);
            ::close_range(hold_fd >= 0 ? 4 : 3, ~0U, 0);
            ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the exec has happened the process still runs the test's executable.
        for (int i = 0;
             i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ignored_) != exe; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~StandInDaemonProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same process a second time.
    StandInDaemonProcess(const StandInDaemonProcess&) = delete;
    StandInDaemonProcess& operator=(const StandInDaemonProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    // Takes the error of read_symlink while the link cannot be read, so that the wait goes on
    // instead of throwing.
    std::error_code ignored_;
};

// A one-request-per-connection HTTP server on 127.0.0.1: the handler gets the raw
// request and returns the raw response, or nothing to leave the connection hanging.
class FakeHttpServer {
    using tcp = boost::asio::ip::tcp;

public:
    using Handler = std::function<std::optional<std::string>(const std::string&)>;

    // Port 0 lets the kernel choose a free port, which port() then reports. The handler runs on
    // the server's thread, so state it shares with the test needs its own synchronisation.
    explicit FakeHttpServer(Handler handler, std::uint16_t port = 0)
        : handler_(std::move(handler)),
          acceptor_(ioc_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)) {
        // Must come before the thread starts: run() returns at once when the context has no work
        // pending.
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~FakeHttpServer() { stop(); }

    std::uint16_t port() const { return port_; }
    // Still owned by the acceptor, so a caller may duplicate it but must not close it.
    int listener_fd() { return acceptor_.native_handle(); }

    void stop() {
        // A second call, such as the destructor's after an explicit stop, finds the thread joined
        // and does nothing. It must not come from the handler, since a thread cannot join itself.
        if (!thread_.joinable()) return;
        // Posted so that the sockets are touched on the server's thread alone. Closing the
        // acceptor ends the pending accept with an error, no new one is started, and run() returns
        // for lack of work. Connections left hanging are closed here too.
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& s : held_) s.close(ignored);
        });
        thread_.join();
    }

    std::vector<std::string> requests() {
        // Guards against the server's thread appending meanwhile; the caller gets a copy it can
        // read without the lock.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // Reached when stop closes the acceptor; returning without another accept is what lets
            // the thread finish.
            if (ec) return;
            // Served to the end before the next accept, so requests are handled one at a time and
            // recorded in the order of their connections.
            serve(std::move(socket));
            accept();
        });
    }

    void serve(tcp::socket socket) {
        boost::system::error_code ec;
        std::string raw;
        // Returns the length up to and including the blank line, but raw may already hold part of
        // the body behind it.
        const std::size_t head_end = boost::asio::read_until(socket, boost::asio::dynamic_buffer(raw), "\r\n\r\n", ec);
        if (ec) return;
        std::size_t length = 0;
        std::string head = raw.substr(0, head_end);
        // Header names ignore case, so the search runs on a lower-case copy while raw keeps the
        // request as it was sent.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // 15 is the length of "content-length:"; stoul skips the space after it and stops at the
        // line end. Without the header the length stays 0 and no body is awaited.
        if (auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
        // Reads just what is missing: with a head of 100 bytes, a length of 20 and 110 bytes in
        // raw, 10 more are read.
        if (raw.size() < head_end + length)
            boost::asio::read(socket, boost::asio::dynamic_buffer(raw),
                              boost::asio::transfer_exactly(head_end + length - raw.size()), ec);
        {
            std::lock_guard lock(mutex_);
            // Stored before the handler runs, so a client that has its response can rely on
            // finding the request in requests().
            requests_.push_back(raw);
        }
        // Called without the lock, so a handler may itself call requests().
        auto response = handler_(raw);
        if (!response) {
            // Keeping the socket alive leaves the client waiting; letting it go out of scope would
            // close the connection.
            held_.push_back(std::move(socket));
            return;
        }
        boost::asio::write(socket, boost::asio::buffer(*response), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }

    Handler handler_;
    boost::asio::io_context ioc_;
    tcp::acceptor acceptor_;
    // Read back from the bound socket, so this member must be declared after acceptor_, as members
    // are initialised in order of declaration.
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    // Used on the server's thread alone while it runs, which is why it needs no lock.
    std::vector<tcp::socket> held_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace lurvik::mcp_testing
