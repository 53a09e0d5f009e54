// Replacing the daemon on the port: the new one is started only once the old process has
// ended, not as soon as its port went quiet, since only then is the data folder free for it;
// what answers as a daemon is reused only once proven ours, and another program never stopped.
#include "client/daemon_replacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;

// An old daemon that gives up its port at the stop and ends `lingering` probes later.
class LingeringDaemon final : public DaemonControl {
public:
    LingeringDaemon(int lingering, std::filesystem::path data_dir)
        : lingering_(lingering), data_dir_(std::move(data_dir)) {}

    std::optional<proto::HealthResp> probe_health() override {
        if (started_) return health("0.5.1");
        if (terminated_) return std::nullopt;
        return health("0.4.0");
    }
    bool is_daemon_of_this_user(std::uint32_t pid) override {
        if (pid == kNewPid) return started_;
        if (pid != kOldPid) return false;
        if (!terminated_) return true;
        if (lingering_ == 0) return false;
        --lingering_;
        return true;
    }
    bool holds_listener(std::uint32_t pid, std::string_view, std::uint16_t) override {
        return pid == (started_ ? kNewPid : kOldPid);
    }
    void send_terminate(std::uint32_t pid) override { terminated_ = pid == kOldPid; }
    VoidResult start(const WantedDaemon& wanted) override {
        started_ = true;
        EXPECT_TRUE(write_daemon_info(data_dir_, {kNewPid, "127.0.0.1", wanted.port, "0.5.1", "local", 0}));
        old_ran_at_start_ = lingering_ > 0;
        return Ok{};
    }

    bool started() const { return started_; }
    bool old_ran_at_start() const { return old_ran_at_start_; }

private:
    static constexpr std::uint32_t kOldPid = 4242;
    static constexpr std::uint32_t kNewPid = 4343;
    static proto::HealthResp health(const std::string& version) {
        proto::HealthResp h;
        h.status = "ok";
        h.version = version;
        h.pid = version == "0.4.0" ? kOldPid : kNewPid;
        h.network_mode = "local";
        return h;
    }

    int lingering_;
    std::filesystem::path data_dir_;
    bool terminated_ = false;
    bool started_ = false;
    bool old_ran_at_start_ = false;
};

TEST(DaemonReplacement, StartsTheNewDaemonOnceTheOldProcessHasEnded) {
    testing::TempDir data;
    ASSERT_TRUE(load_or_create_token(data.path()));
    for (const int lingering : {0, 1, 5}) {
        SCOPED_TRACE("ends " + std::to_string(lingering) + " probes after its port went");
        // The old daemon is ours: our data folder's daemon.json names it.
        ASSERT_TRUE(write_daemon_info(data.path(), {4242, "127.0.0.1", 7420, "0.4.0", "local", 0}));
        LingeringDaemon control(lingering, data.path());
        ReplacementPace pace;
        pace.pause = 1ms;
        const auto done = ensure_fitting_daemon({7420, "local", data.path()}, control, pace);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_TRUE(control.started());
        EXPECT_FALSE(control.old_ran_at_start());
    }
}

// Whatever answers on the port, as the system shows it: its health answer, whether the pid is a
// lurvik-daemon of this user, whether that pid holds the listener, and what daemon.json records.
class AnsweringProgram final : public DaemonControl {
public:
    std::optional<proto::HealthResp> health;
    bool is_daemon = true;
    bool holds = true;
    std::vector<std::string> calls;

    std::optional<proto::HealthResp> probe_health() override { return health; }
    bool is_daemon_of_this_user(std::uint32_t) override { return is_daemon; }
    bool holds_listener(std::uint32_t, std::string_view, std::uint16_t) override { return holds; }
    void send_terminate(std::uint32_t pid) override {
        calls.push_back("terminate " + std::to_string(pid));
        health.reset();
    }
    VoidResult start(const WantedDaemon&) override {
        calls.push_back("start");
        return unexpected(DaemonError::internal("no daemon here"));
    }
};

proto::HealthResp answer(std::uint32_t pid, const std::string& version = "0.5.1") {
    proto::HealthResp h;
    h.status = "ok";
    h.version = version;
    h.pid = pid;
    h.network_mode = "local";
    return h;
}

// Ours only when daemon.json, the pid check and the kernel's socket owner agree with the answer;
// ours of another version is replaced. Another program that answers as a daemon (of this version
// or another) is refused and neither stopped nor replaced, and so is this user's lurvik-daemon
// that our daemon.json does not name (it serves another data folder), each said as what it is.
TEST(DaemonReplacement, ReusesOnlyADaemonProvenOursAndNeverStopsAnotherProgram) {
    const std::string stranger =
        "Another program answers on port 7420 as Lurvik's daemon would, but it is not this user's "
        "lurvik-daemon, so Lurvik does not give it the token. Quit that program (ss -ltnp 'sport = "
        "7420' names it), then try again.";
    const auto other_folder = [](const std::string& version) {
        return "Another lurvik-daemon of this user (pid 4242, version " + version +
               ") serves another data folder on port 7420, so Lurvik leaves it running and starts none. Stop it "
               "(kill 4242), then try again.";
    };
    struct Case {
        const char* what;
        std::string version;
        std::optional<std::uint32_t> recorded_pid;  // none: no daemon.json
        std::uint16_t recorded_port;
        bool is_daemon, holds;
        std::vector<std::string> calls;  // none: reused as it is
        std::string refusal;             // empty: not refused
    } cases[] = {
        {"ours", "0.5.1", 4242, 7420, true, true, {}, ""},
        {"ours, another version", "0.4.0", 4242, 7420, true, true, {"terminate 4242", "start"}, "no daemon here"},
        {"no daemon.json", "0.5.1", std::nullopt, 7420, false, false, {}, stranger},
        {"daemon.json names another pid", "0.5.1", 4343, 7420, false, false, {}, stranger},
        {"daemon.json names another port", "0.5.1", 4242, 7421, false, false, {}, stranger},
        {"the pid is no lurvik-daemon of this user", "0.5.1", 4242, 7420, false, true, {}, stranger},
        {"another process holds the listener", "0.5.1", 4242, 7420, true, false, {}, stranger},
        {"a stranger of another version naming our pid", "0.4.0", 4242, 7420, false, false, {}, stranger},
        {"this user's daemon of another data folder", "0.5.1", 4343, 7420, true, true, {}, other_folder("0.5.1")},
        {"another data folder's, another version", "0.4.0", std::nullopt, 7420, true, true, {}, other_folder("0.4.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir data;
        ASSERT_TRUE(load_or_create_token(data.path()));
        if (c.recorded_pid) {
            ASSERT_TRUE(
                write_daemon_info(data.path(), {*c.recorded_pid, "127.0.0.1", c.recorded_port, "0.5.1", "local", 0}));
        }
        AnsweringProgram program;
        program.health = answer(4242, c.version);
        program.is_daemon = c.is_daemon;
        program.holds = c.holds;
        ReplacementPace pace;
        pace.pause = 1ms;
        pace.exit_wait = 0ms;
        const auto done = ensure_fitting_daemon({7420, "local", data.path()}, program, pace);
        EXPECT_EQ(done ? "" : done.error().message(), c.refusal);
        EXPECT_EQ(program.calls, c.calls);
    }
}

// A daemon of another version is stopped only when the kernel shows its pid holding the port:
// an answer may name any of this user's daemons.
TEST(DaemonReplacement, StopsOnlyTheDaemonThatHoldsThePort) {
    testing::TempDir data;
    AnsweringProgram program;
    program.health = answer(4242, "0.4.0");
    program.holds = false;
    ReplacementPace pace;
    pace.pause = 1ms;
    const auto done = ensure_fitting_daemon({7420, "local", data.path()}, program, pace);
    ASSERT_FALSE(done);
    EXPECT_TRUE(program.calls.empty());
}

}  // namespace
}  // namespace lurvik
