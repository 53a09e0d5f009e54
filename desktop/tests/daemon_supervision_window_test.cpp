// The desktop keeps a daemon running for its page: a daemon that ends is replaced and the
// page is on the new one within 5 s; when no daemon can be started, or another program
// holds the daemon's port, the page says so with a retry. Screenshots of what the page
// says, light and dark, are kept in $LURVIK_TEST_ARTEFACTS.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "testing/process_test_support.h"
#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;
using Clock = std::chrono::steady_clock;

// The event socket's state as the page shows it: the title row's pill is gone while connected,
// and while the centre says the page is still connecting.
const std::string kSocketState =
    "(() => { if (!document.querySelector('[data-testid=top-bar]')) return 'no page yet'; "
    "if (document.querySelector('[data-state=connecting]')) return 'connecting'; "
    "const pill = document.querySelector('[data-testid=ws-status]'); "
    "return pill ? pill.textContent : 'connected'; })()";

// Another program that takes the daemon's port: it answers every request with 200 `{}` (or, when
// it answers like the daemon, the health probe with the daemon's record naming pid 1) and keeps
// what it was sent.
class PortTaker {
public:
    explicit PortTaker(std::uint16_t port, bool like_the_daemon = false) : like_the_daemon_(like_the_daemon) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~PortTaker() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run() {
        while (!stop_ && bound_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Whatever comes within a moment: the head and a body sent with it.
            std::string request;
            char buf[4096];
            pollfd q{c, POLLIN, 0};
            while (::poll(&q, 1, 300) == 1) {
                auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                received_.push_back(request);
            }
            const std::string answer =
                like_the_daemon_ && request.rfind("GET /api/v1/health ", 0) == 0
                    ? lurvik::testing::FakeHealthServer::health(std::string(kAppVersion), 1, "local")
                    : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    bool like_the_daemon_ = false;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// GTK's dark preference belongs to the whole process: the screenshots leave it dark, and the
// next test's window would take that for the desktop's own preference.
class KeepsDarkPreferenceWindow : public FrontEndWindow {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr))
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark_, nullptr);
        FrontEndWindow::SetUp();
    }
    void TearDown() override {
        FrontEndWindow::TearDown();
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark_, nullptr);
    }

private:
    gboolean prefer_dark_ = FALSE;
};

class DaemonSupervisionWindow : public KeepsDarkPreferenceWindow {
protected:
    // The daemon's executable behind a script the test can break and mend.
    void configure(SupervisorConfig& c) override {
        launcher = tmp / "daemon-launcher";
        mend_daemon();
        c.daemon_bin_override = launcher;
    }
    void SetUp() override {
        KeepsDarkPreferenceWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window = app->shell().native_window("main");
        ASSERT_TRUE(page_shows(app->shell(), "main", kSocketState, "connected"));
    }
    void write_launcher(const std::string& body) {
        fs::path next = tmp / "daemon-launcher.next";
        std::ofstream(next) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(next, fs::perms::owner_all);
        fs::rename(next, launcher);
    }
    void mend_daemon() { write_launcher("exec '" + std::string(LURVIK_DAEMON_EXE) + "' \"$@\""); }
    void break_daemon() { write_launcher("exit 1"); }
    std::uint32_t kill_daemon() {
        auto health = system_daemon_health_client().probe(config.port);
        EXPECT_TRUE(health);
        if (!health) return 0;
        ::kill(static_cast<pid_t>(health->pid), SIGKILL);
        return health->pid;
    }
    std::string socket_state() { return eval_string(app->shell().web_view("main"), kSocketState).value_or(""); }

    fs::path launcher;
    GtkWidget* window = nullptr;
};

TEST_F(DaemonSupervisionWindow, ADaemonThatEndsIsReplacedAndThePageIsBackWithinFiveSeconds) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::uint32_t ended = kill_daemon();
        auto since = Clock::now();
        ASSERT_TRUE(pump_until([&] {
            auto health = system_daemon_health_client().probe(config.port);
            return health && health->pid != ended && socket_state() == "connected";
        }));
        // The second end follows its start closely: that start may be held back a little.
        if (round == 0) {
            EXPECT_LT(Clock::now() - since, std::chrono::seconds(5));
        }
        EXPECT_EQ(eval_string(app->shell().web_view("main"), "String(!!document.querySelector('[role=alert]'))"),
                  "false");
    }
    // The page works with the new daemon.
    ASSERT_TRUE(run_async(
        "const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
        "const r = await fetch(c.baseUrl + '/api/v1/workspaces', {headers: {Authorization: 'Bearer ' + c.token}});"
        "if (!r.ok) throw new Error(String(r.status));"));
}

TEST_F(DaemonSupervisionWindow, ADaemonThatCannotStartIsSaidWithRetryAndComesBackOnceItCan) {
    break_daemon();
    kill_daemon();
    const std::string notice =
        "document.querySelector('[data-state=daemon-down] .daemon-down-reason')?.textContent ?? ''";
    // Said as soon as it ends, with how it ended.
    ASSERT_TRUE(page_shows(app->shell(), "main", notice,
                           "lurvik-daemon exited with status 1 right after it was started, before it answered on "
                           "port " +
                               std::to_string(config.port)))
        << eval_string(app->shell().web_view("main"), notice).value_or("?");
    for (std::string mode : {"light", "dark"}) {
        ASSERT_TRUE(choose_appearance(app->shell(), mode));
        save_screenshot(window, "daemon-cannot-start-" + mode + ".png");
    }
    mend_daemon();
    ASSERT_TRUE(eval_string(app->shell().web_view("main"),
                            "document.querySelector('[data-state=daemon-down] button').click(); 'ok'"));
    // At once, or once the spacing of the starts allows the next one.
    EXPECT_TRUE(pump_until([&] { return socket_state() == "connected"; }, std::chrono::seconds(60)));
    EXPECT_TRUE(
        page_shows(app->shell(), "main", "String(!!document.querySelector('[data-state=daemon-down]'))", "false"));
}

// A daemon that keeps ending is started again only after a wait, which the page says is a
// wait; the user's Retry does not wait it out.
class SpacedStartWindow : public DaemonSupervisionWindow {
protected:
    void configure(SupervisorConfig& c) override {
        DaemonSupervisionWindow::configure(c);
        c.start_spacing = {std::chrono::minutes(10), std::chrono::minutes(10), std::chrono::minutes(30)};
    }
};

TEST_F(SpacedStartWindow, RetryDuringTheWaitBeforeARestartStartsAtOnce) {
    // The first end is made good at once; the next start would wait ten minutes.
    std::uint32_t first = kill_daemon();
    ASSERT_TRUE(pump_until([&] {
        auto health = system_daemon_health_client().probe(config.port);
        return health && health->pid != first && socket_state() == "connected";
    }));
    kill_daemon();
    const std::string notice = "document.querySelector('[data-state=daemon-down]')?.textContent ?? ''";
    // The seconds count down while the page checks again.
    const std::string waiting =
        "String(/^Lurvik’s daemon stopped\\.lurvik-daemon ended soon after it was started; Lurvik is waiting "
        "(59[0-9]|600) s before it starts it again\\.Retry$/.test(" +
        notice + "))";
    ASSERT_TRUE(page_shows(app->shell(), "main", waiting, "true"))
        << eval_string(app->shell().web_view("main"), notice).value_or("?");
    ASSERT_TRUE(eval_string(app->shell().web_view("main"),
                            "document.querySelector('[data-state=daemon-down] button').click(); 'ok'"));
    EXPECT_TRUE(pump_until([&] { return socket_state() == "connected"; }));
    EXPECT_TRUE(
        page_shows(app->shell(), "main", "String(!!document.querySelector('[data-state=daemon-down]'))", "false"));
}

// The daemon is lost and another program takes its port before it is back: the page sends it
// nothing with the token and none of the file's text, though the user saves meanwhile; once
// the program quits the daemon is started again and the edit is saved to it.
TEST_F(DaemonSupervisionWindow, AProgramThatTakesThePortAfterALossGetsNoTokenAndTheDaemonComesBackOnceItQuits) {
    std::ofstream(repo / "notes.txt") << "notes\n";
    ASSERT_TRUE(show_repo());
    GtkWidget* front = main_window_in_front();
    ASSERT_NE(front, nullptr);
    ASSERT_NO_FATAL_FAILURE(edit_file(front, "notes.txt", "secret "));
    std::string token = read_text(config.data_dir / "auth.token");
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    ASSERT_FALSE(token.empty());

    // The restart fails, so the port is free for the other program.
    break_daemon();
    kill_daemon();
    WebKitWebView* view = app->shell().web_view("main");
    const std::string notice =
        "document.querySelector('[data-state=daemon-down] .daemon-down-reason')?.textContent ?? ''";
    ASSERT_TRUE(page_shows(app->shell(), "main", "String((" + notice + ") !== '')", "true"));
    std::optional<PortTaker> taker(std::in_place, config.port);
    ASSERT_TRUE(taker->bound());
    mend_daemon();
    // Once the spacing of the failed starts allows the next one.
    const std::string held = "String((" + notice + ").startsWith('Another program is using port'))";
    ASSERT_TRUE(pump_until([&] { return eval_string(view, held) == "true"; }, std::chrono::seconds(60)))
        << eval_string(view, notice).value_or("?");
    send_key(front, GDK_KEY_s, GDK_CONTROL_MASK);
    // The page tries again meanwhile: long enough for its socket's retries and the desktop's checks.
    ASSERT_TRUE(pump_until([&] { return taker->received().size() >= 4; }, std::chrono::seconds(30)));
    for (const auto& request : taker->received()) {
        EXPECT_EQ(request.find(token), std::string::npos) << request;
        EXPECT_EQ(request.find("secret"), std::string::npos) << request;
    }
    EXPECT_EQ(read_text(repo / "notes.txt"), "notes\n");
    EXPECT_EQ(eval_string(view, "String(document.querySelectorAll('.editor-tab .tab-dot.dirty').length)"), "1");

    // The program quits: the daemon is started again without a click, and the edit is saved to it.
    taker.reset();
    ASSERT_TRUE(pump_until([&] { return socket_state() == "connected"; }, std::chrono::seconds(60)));
    send_key(front, GDK_KEY_s, GDK_CONTROL_MASK);
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "notes.txt") == "secret notes\n"; }));
}

// A program that answers the health probe as the daemon would takes the port after a loss: the
// desktop does not take it for the daemon, so nothing the page sends it carries the token, the
// page says why it is not back, and once the program quits the page is on the daemon again
// without a click.
TEST_F(DaemonSupervisionWindow, AProgramAnsweringLikeTheDaemonAfterALossGetsNoTokenAndThePageIsBackOnceItQuits) {
    std::string token = read_text(config.data_dir / "auth.token");
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    ASSERT_FALSE(token.empty());
    break_daemon();
    kill_daemon();
    WebKitWebView* view = app->shell().web_view("main");
    const std::string notice =
        "document.querySelector('[data-state=daemon-down] .daemon-down-reason')?.textContent ?? ''";
    ASSERT_TRUE(page_shows(app->shell(), "main", "String((" + notice + ") !== '')", "true"));
    std::optional<PortTaker> lookalike(std::in_place, config.port, true);
    ASSERT_TRUE(lookalike->bound());
    mend_daemon();
    // Once the spacing of the failed starts allows the next check; the page and the desktop try
    // again meanwhile.
    const std::string refused = "String((" + notice + ").startsWith('Another program answers on port'))";
    pump_until([&] { return eval_string(view, refused) == "true" && lookalike->received().size() >= 6; },
               std::chrono::seconds(60));
    EXPECT_GE(lookalike->received().size(), 6u);
    for (const auto& request : lookalike->received()) EXPECT_EQ(request.find(token), std::string::npos) << request;
    ASSERT_EQ(eval_string(view, refused), "true") << eval_string(view, notice).value_or("?");

    lookalike.reset();
    EXPECT_TRUE(pump_until([&] { return socket_state() == "connected"; }, std::chrono::seconds(60)))
        << eval_string(view, notice).value_or("?");
}

// The same program on the port from the desktop's start.
class LookalikeAtStartWindow : public KeepsDarkPreferenceWindow {
protected:
    void configure(SupervisorConfig& c) override {
        ASSERT_TRUE(load_or_create_token(c.data_dir));
        lookalike.emplace(c.port, true);
        ASSERT_TRUE(lookalike->bound());
    }
    void TearDown() override {
        KeepsDarkPreferenceWindow::TearDown();
        lookalike.reset();
    }

    std::optional<PortTaker> lookalike;
};

TEST_F(LookalikeAtStartWindow, GetsNoTokenAndThePageIsOnTheDaemonOnceItQuits) {
    GtkShell& shell = app->shell();
    const std::string shown = "document.querySelector('[data-state=error] [role=alert]')?.textContent ?? ''";
    const std::string message = "Another program answers on port " + std::to_string(config.port) +
                                " as Lurvik's daemon would, but it is not this user's lurvik-daemon, so Lurvik does "
                                "not give it the token. Quit that program (ss -ltnp 'sport = " +
                                std::to_string(config.port) + "' names it), then try again.";
    std::string token = read_text(config.data_dir / "auth.token");
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    ASSERT_FALSE(token.empty());
    pump_until(
        [&] { return eval_string(shell.web_view("main"), shown) == message && lookalike->received().size() >= 2; });
    for (const auto& request : lookalike->received()) EXPECT_EQ(request.find(token), std::string::npos) << request;
    ASSERT_EQ(eval_string(shell.web_view("main"), shown), message);
    for (std::string mode : {"light", "dark"}) {
        ASSERT_TRUE(choose_appearance(shell, mode));
        save_screenshot(shell.native_window("main"), "daemon-lookalike-" + mode + ".png");
    }
    for (const auto& request : lookalike->received()) EXPECT_EQ(request.find(token), std::string::npos) << request;
    lookalike.reset();
    EXPECT_TRUE(page_shows(shell, "main", "String(!!document.querySelector('[data-state=welcome]'))", "true"));
}

// Another program on the daemon's port: the desktop's window, against it from the start.
class PortHeldWindow : public KeepsDarkPreferenceWindow {
protected:
    void configure(SupervisorConfig& c) override {
        other.emplace([](int) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); });
        c.port = other->port();
    }
    void SetUp() override {
        KeepsDarkPreferenceWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window = app->shell().native_window("main");
    }
    void TearDown() override {
        KeepsDarkPreferenceWindow::TearDown();
        other.reset();
    }

    std::optional<lurvik::testing::FakeHealthServer> other;
    GtkWidget* window = nullptr;
};

TEST_F(PortHeldWindow, IsSaidAtOnceWithRetry) {
    const std::string shown = "document.querySelector('[data-state=error] [role=alert]')?.textContent ?? ''";
    const std::string message = "Another program is using port " + std::to_string(config.port) +
                                " on this computer, so Lurvik cannot start its daemon. Quit that program (ss -ltnp "
                                "'sport = " +
                                std::to_string(config.port) + "' names it), then try again.";
    ASSERT_TRUE(page_shows(app->shell(), "main", shown, message));
    // The start-up check and the page's: a health probe and a connection each.
    EXPECT_LE(other->requests(), 4);
    for (std::string mode : {"light", "dark"}) {
        ASSERT_TRUE(choose_appearance(app->shell(), mode));
        save_screenshot(window, "port-held-" + mode + ".png");
    }
    // The other program quits; Retry starts the daemon and the page is on it.
    other.reset();
    ASSERT_TRUE(eval_string(app->shell().web_view("main"),
                            "[...document.querySelectorAll('[data-state=error] button')].find(b => b.textContent === "
                            "'Retry Connection').click(); 'ok'"));
    EXPECT_TRUE(page_shows(app->shell(), "main", "String(!!document.querySelector('[data-state=welcome]'))", "true"));
    EXPECT_TRUE(system_daemon_health_client().probe(config.port).has_value());
}

// As when the port is taken later on, the page gets past it on its own once the other program
// has quit.
TEST_F(PortHeldWindow, RecoversOnItsOwnOnceTheOtherProgramQuits) {
    ASSERT_TRUE(page_shows(app->shell(), "main", "String(!!document.querySelector('[data-state=error] [role=alert]'))",
                           "true"));
    other.reset();
    EXPECT_TRUE(page_shows(app->shell(), "main", "String(!!document.querySelector('[data-state=welcome]'))", "true"));
    EXPECT_TRUE(system_daemon_health_client().probe(config.port).has_value());
}

}  // namespace
}  // namespace lurvik::desktop
