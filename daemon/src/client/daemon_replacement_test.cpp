// Replacing the daemon on the port: the new one is started only once the old process has
// ended, not as soon as its port went quiet, since only then is the data folder free for it.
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
    explicit LingeringDaemon(int lingering) : lingering_(lingering) {}

    std::optional<proto::HealthResp> probe_health() override {
        if (started_) return health("0.5.1");
        if (terminated_) return std::nullopt;
        return health("0.4.0");
    }
    bool is_daemon_of_this_user(std::uint32_t pid) override {
        if (pid != kOldPid) return false;
        if (!terminated_) return true;
        if (lingering_ == 0) return false;
        --lingering_;
        return true;
    }
    void send_terminate(std::uint32_t pid) override { terminated_ = pid == kOldPid; }
    VoidResult start(const WantedDaemon&) override {
        started_ = true;
        old_ran_at_start_ = lingering_ > 0;
        return Ok{};
    }

    bool started() const { return started_; }
    bool old_ran_at_start() const { return old_ran_at_start_; }

private:
    static constexpr std::uint32_t kOldPid = 4242;
    static proto::HealthResp health(const std::string& version) {
        proto::HealthResp h;
        h.status = "ok";
        h.version = version;
        h.pid = version == "0.4.0" ? kOldPid : 4343;
        h.network_mode = "local";
        return h;
    }

    int lingering_;
    bool terminated_ = false;
    bool started_ = false;
    bool old_ran_at_start_ = false;
};

TEST(DaemonReplacement, StartsTheNewDaemonOnceTheOldProcessHasEnded) {
    testing::TempDir data;
    ASSERT_TRUE(load_or_create_token(data.path()));
    for (const int lingering : {0, 1, 5}) {
        SCOPED_TRACE("ends " + std::to_string(lingering) + " probes after its port went");
        LingeringDaemon control(lingering);
        ReplacementPace pace;
        pace.pause = 1ms;
        const auto done = ensure_fitting_daemon({7420, "local", data.path()}, control, pace);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_TRUE(control.started());
        EXPECT_FALSE(control.old_ran_at_start());
    }
}

}  // namespace
}  // namespace lurvik
