// The update check and installation end to end on loopback: a feed served by the test,
// archives of real bundle folders signed with a key made here, the real tar, and the
// running bundle in a temporary folder. Only the relaunch and the exit are fakes.

#include "update/updater.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <condition_variable>

#include "protocol/json_record.h"
#include "supervision/testing/socket_test_support.h"
#include "testing/process_test_support.h"
#include "update/update_signature.h"

namespace lurvik::desktop {
namespace {

// Real programs, for the tests of this file.
SystemProcessRunner processes;

namespace fs = std::filesystem;
using lurvik::testing::slurp;
using lurvik::testing::write_file;
using lurvik::testing::TempDir;
using testing::Connection;
using testing::ScriptedServer;
using namespace std::chrono_literals;

// Used both in the bundles written here and in the updater's configuration, so the tests do not
// depend on the team compiled into the build.
constexpr const char* kTeam = "TEAM123456";

// Encodes with padding, as the strict decoder demands. Every started group of 3 bytes gives 4
// characters, and EVP_EncodeBlock adds a terminating zero that its return value leaves out: 32
// bytes need 4 * 11 + 1 = 45 places and yield 44 characters.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A key pair generated anew for each object, so two objects stand for two different signers. Its
// public half goes into the running bundle's Info.plist and its private half signs the archives,
// which lets the real verification code run without any stored key.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    std::string public_base64() const {
        std::string raw(32, '\0');
        // Passed as the buffer's capacity and overwritten with the length written; a raw Ed25519
        // public key is 32 bytes long.
        std::size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        return base64(raw);
    }
    std::string sign_base64(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        // Ed25519 hashes internally, so the digest argument must be null, and the message is
        // signed in a single EVP_DigestSign call rather than by updates.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return base64(sig);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// What write_bundle puts on disk. The defaults match the release that publish announces by
// default, 0.6.0 with build 20, so an unedited spec installs and a test changes only what it is
// about. install_running fills the fields by position, so their order matters.
struct BundleSpec {
    std::string version = "0.6.0";
    std::string build = "20";
    std::string identifier = "com.lurvik.v2";
    std::string team = kTeam;
    // Ends up as a comment line in the bundle's executable, which is how a test tells the old
    // bundle from the new one.
    std::string marker = "new";
    // Raw XML placed just before the closing dict tag, without escaping.
    std::string extra_plist;
    // Symbolic links inside the bundle: the link's path in it, then its target.
    std::vector<std::pair<std::string, std::string>> links;
};

// Lets a case state only its difference from a good release, inside an expression.
BundleSpec edited(const std::function<void(BundleSpec&)>& edit) {
    BundleSpec spec;
    edit(spec);
    return spec;
}

void write_bundle(const fs::path& app, const BundleSpec& spec) {
    fs::create_directories(app / "Contents" / "MacOS");
    write_file(app / "Contents" / "Info.plist",
               fmt::format("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>{}</string>"
                           "<key>CFBundleShortVersionString</key><string>{}</string>"
                           "<key>CFBundleVersion</key><string>{}</string>"
                           "<key>LurvikTeamIdentifier</key><string>{}</string>{}</dict></plist>",
                           spec.identifier, spec.version, spec.build, spec.team, spec.extra_plist));
    write_file(app / "Contents" / "MacOS" / "lurvik-desktop", "#!/bin/sh\n# " + spec.marker + "\n");
    // Staging refuses an executable without the owner's execute bit, which a plainly written file
    // would lack.
    fs::permissions(app / "Contents" / "MacOS" / "lurvik-desktop", fs::perms::owner_all);
    for (const auto& [where, target] : spec.links) {
        fs::create_directories((app / where).parent_path());
        // The target is stored as given and need not exist. A relative one is read from the folder
        // of the link, not from the bundle's root.
        fs::create_symlink(target, app / where);
    }
}

// A gzip-compressed tar of a folder holding `top` (normally Lurvik.app).
std::string make_archive(const fs::path& work, const BundleSpec& spec, const std::string& top = "Lurvik.app") {
    // Gives each archive a folder of its own, so links or files of an earlier spec cannot slip
    // into a later archive.
    static int counter = 0;
    fs::path dir = work / fmt::format("archive-{}", counter++);
    write_bundle(dir / top, spec);
    fs::path out = dir.string() + ".tar.gz";
    // With -C the entries are named from `top` on, so unpacking puts Lurvik.app directly into the
    // target folder, where staging looks for it.
    auto tar = lurvik::SystemProcessRunner().run({"tar", {"-czf", out.string(), "-C", dir.string(), top}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_TRUE(tar && tar->succeeded());
    return slurp(out);
}

// Serves fixed replies by path; a gated path waits until the gate opens.
class FeedServer {
public:
    FeedServer() : server_([this](Connection& c) { serve(c); }) {}
    // Frees a handler still waiting at the gate when a test ends early; otherwise it would wait
    // for a change that never comes.
    ~FeedServer() { open_gate(); }
    // A second call for the same path replaces the reply, so a test can change the feed between
    // two checks.
    void route(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        routes_[path] = {status, std::move(body)};
    }
    // Holds one path at a time. It has to be set before the request arrives, since serve looks at
    // the gate once, after counting the request.
    void gate(const std::string& path) {
        std::lock_guard lock(mutex_);
        gated_ = path;
    }
    // Emptying gated_ makes the waiting handler's condition true; the notification makes it look
    // again.
    void open_gate() {
        std::lock_guard lock(mutex_);
        gated_.clear();
        changed_.notify_all();
    }
    // Returns true once a request has reached the gate and false after ten seconds without one.
    // gated_waiting_ is never reset, so after the first gated request this returns at once.
    bool wait_for_gated_request() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return gated_waiting_; });
    }
    // The subscript adds a zero for a path that was never requested, so asking about it gives 0;
    // this is also why the method is not const.
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    std::string url(const std::string& path) const {
        return fmt::format("http://127.0.0.1:{}{}", server_.port(), path);
    }

private:
    void serve(Connection& c) {
        std::string head;
        // The request head may arrive in pieces, so reading goes on until the blank line that ends
        // it. An empty read ends the handler without a reply.
        while (head.find("\r\n\r\n") == std::string::npos) {
            std::string some = c.receive_some(4096);
            if (some.empty()) return;
            head += some;
        }
        // Skips the four characters of "GET " and stops at the next space. In "GET /feed HTTP/1.1"
        // that space is at 9, so 9 - 4 = 5 characters are taken: "/feed".
        std::string path = head.substr(4, head.find(' ', 4) - 4);
        std::unique_lock lock(mutex_);
        // Counted before the gate and the route lookup, so held requests and those answered with
        // 404 count too.
        ++hits_[path];
        if (path == gated_) {
            gated_waiting_ = true;
            changed_.notify_all();
            // Waiting releases the mutex, which lets the test thread query the server and open the
            // gate meanwhile.
            changed_.wait(lock, [&] { return gated_ != path; });
        }
        auto it = routes_.find(path);
        // Copies the reply, so it can be sent after unlocking even if a test changes the route at
        // that moment.
        auto [status, body] = it == routes_.end() ? std::pair<int, std::string>{404, "missing"} : it->second;
        lock.unlock();
        // Any status other than 200 and 404 gets the reason text of 500, the only other one these
        // tests use.
        std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
        c.send(fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status, reason,
                           body.size()) +
               body);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::pair<int, std::string>> routes_;
    std::map<std::string, int> hits_;
    std::string gated_;
    bool gated_waiting_ = false;
    // Declared last, so it is constructed after the mutex, maps and gate its handler uses, and
    // destroyed before them.
    ScriptedServer server_;
};

// Keeps the relaunch command instead of running it, so a test can inspect it and no second
// application starts.
class RecordingLauncher final : public ProcessLauncher {
public:
    DesktopStatus launch_detached(const fs::path& program, const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex);
        // The program comes first and its arguments follow, in one flat list per launch.
        launches.push_back({program.string()});
        for (const auto& a : args) launches.back().push_back(a);
        // The launch is recorded even when it is made to fail, so `launches` counts attempts, not
        // successes.
        if (failure) return fail(*failure);
        return Ok{};
    }
    void run_quietly(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) override {}
    std::mutex mutex;
    std::vector<std::vector<std::string>> launches;
    std::optional<std::string> failure;
};

// Builds an Applications folder holding the running bundle, with the feed server and signing key
// that bundle points to. The members are initialized in order: `apps` needs `tmp`, and `bundle`
// needs `apps`. Ports made by updater() refer to these members, so an Updater must not outlive the
// fixture.
struct UpdaterFixture : ::testing::Test {
    TempDir tmp;
    SigningKey key;
    FeedServer server;
    RecordingLauncher launcher;
    // Atomic because an installation may run on a thread of its own.
    std::atomic<int> daemon_stops{0}, exits{0};
    fs::path apps = tmp / "Applications";
    fs::path bundle = apps / "Lurvik.app";
    std::string running_build = "10";

    void SetUp() override { install_running("0.5.1", running_build); }

    // The running bundle, of the given version and build, reading the test's feed.
    void install_running(const std::string& version, const std::string& build) {
        // An earlier step may have replaced the bundle, so it is removed whole rather than written
        // over.
        fs::remove_all(bundle);
        // The feed address and public key go into the Info.plist, where read_config finds them in
        // place of the built-in ones. That leads the updater to this server without an override.
        write_bundle(bundle, {version,
                              build,
                              "com.lurvik.v2",
                              kTeam,
                              "old",
                              "<key>SUFeedURL</key><string>" + server.url("/api/appcast.xml") +
                                  "</string><key>SUPublicEDKey</key><string>" + key.public_base64() + "</string>",
                              {}});
    }

    // Starts from the released defaults, so the real bundle identifier and limits apply. The
    // executable is only a path here: tests pass ones that do not exist to stand for other places.
    UpdaterConfig config(std::optional<fs::path> executable = std::nullopt) {
        UpdaterConfig c = default_updater_config();
        c.executable = executable.value_or(bundle / "Contents" / "MacOS" / "lurvik-desktop");
        c.team_identifier = kTeam;
        return c;
    }
    std::unique_ptr<Updater> updater(UpdaterConfig c) {
        return std::make_unique<Updater>(
            std::move(c), UpdaterPorts{launcher, processes, [this] { ++daemon_stops; }, [this] { ++exits; }});
    }
    std::unique_ptr<Updater> updater() { return updater(config()); }

    // Publishes `archive` as the feed's one item announcing `version` and `build`.
    void publish(const std::string& archive, const std::string& version = "0.6.0", const std::string& build = "20",
                 std::optional<std::string> signature = std::nullopt,
                 std::optional<std::uint64_t> length = std::nullopt) {
        // By default the signature and length fit the archive; a case passes its own to break just
        // one of them. A passed length of 0 means that the feed announces no size.
        server.route("/dl/Lurvik.tar.gz", 200, archive);
        // The version is announced only in the item's title and the build only in sparkle:version.
        // An empty build makes a release without one.
        server.route("/api/appcast.xml", 200,
                     fmt::format(R"(<rss xmlns:sparkle="s"><channel><item><title>Version {}</title>)"
                                 R"(<sparkle:version>{}</sparkle:version><description>Notes</description>)"
                                 R"(<enclosure url="{}" length="{}" sparkle:edSignature="{}"/></item></channel></rss>)",
                                 version, build, server.url("/dl/Lurvik.tar.gz"), length.value_or(archive.size()),
                                 signature.value_or(key.sign_base64(archive))));
    }

    std::string running_marker() { return slurp(bundle / "Contents" / "MacOS" / "lurvik-desktop"); }
    // Sorted because directory order is unspecified. Names with a leading dot are listed too, so a
    // forgotten staged or backup bundle shows up.
    std::vector<std::string> apps_listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(UpdaterFixture, CheckAnswersAvailableAndRemembersTheUpdate) {
    std::string archive = make_archive(tmp.path(), {});
    publish(archive);
    auto u = updater();
    auto resp = u->check_app_update();
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_EQ(proto::to_json(*resp),
              R"({"status":"available","currentVersion":"0.5.1","currentBuild":10,"latestVersion":"0.6.0",)"
              R"("latestBuild":20,"notes":"Notes","message":null})");
    ASSERT_TRUE(u->available());
    EXPECT_EQ(u->available()->url, server.url("/dl/Lurvik.tar.gz"));
    // A check reads only the feed; the archive is left for the installation.
    EXPECT_EQ(server.hits("/dl/Lurvik.tar.gz"), 0);

    // Not newer: up to date, and the remembered update is dropped.
    publish(archive, "0.5.0", "9");
    resp = u->check_app_update();
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, "up_to_date");
    EXPECT_FALSE(u->available());
    // A feed that answers 404 has no items; a failing one rejects and changes nothing.
    publish(archive);
    // Remembers an update again, so that the 404 which follows has something to drop.
    ASSERT_TRUE(u->check_app_update());
    server.route("/api/appcast.xml", 404, "");
    EXPECT_EQ(u->check_app_update()->status, "up_to_date");
    publish(archive);
    ASSERT_TRUE(u->check_app_update());
    // Unlike the 404, a 500 is a failure: the check returns before it touches the remembered
    // update.
    server.route("/api/appcast.xml", 500, "");
    auto failed = u->check_app_update();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "update server returned HTTP 500 Internal Server Error");
    EXPECT_TRUE(u->available());
    // An unclosed document must be reported as broken XML, not taken for a feed without items.
    // Only the start of the message is compared, as the rest is the parser's wording.
    server.route("/api/appcast.xml", 200, "<rss><item>");
    EXPECT_EQ(u->check_app_update().error().rfind("invalid appcast XML: ", 0), 0u);
    auto unreachable = config();
    // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
    // is involved.
    unreachable.feed_override = "http://127.0.0.1:1/feed";
    EXPECT_EQ(updater(unreachable)->check_app_update().error().rfind("failed fetching appcast feed: ", 0), 0u);
}

TEST_F(UpdaterFixture, DevelopmentBuildsNeverAskTheFeed) {
    // A path with no .app folder around it, which is what makes this a development build.
    auto outside = config(tmp / "bin" / "lurvik-desktop");
    auto resp = updater(outside)->check_app_update();
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, "dev_build");
    // The dash is spelled as its three UTF-8 bytes, so the comparison also covers the encoding of
    // the message.
    EXPECT_EQ(resp->message,
              "Development build \xE2\x80\x94 automatic updates are enabled in signed Lurvik.app releases.");
    EXPECT_EQ(server.hits("/api/appcast.xml"), 0);
    // The override makes any build check its feed.
    outside.feed_override = server.url("/api/appcast.xml");
    publish(make_archive(tmp.path(), {}));
    EXPECT_EQ(updater(outside)->check_app_update()->status, "available");
}

TEST_F(UpdaterFixture, InstallsAVerifiedUpdateStopsTheDaemonAndRelaunches) {
    publish(make_archive(tmp.path(), {}));
    auto u = updater();
    // Nothing remembered: the installation reads the feed itself.
    auto installed = u->install_app_update();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(*installed);
    EXPECT_EQ(running_marker(), "#!/bin/sh\n# new\n");
    // The listing holds the bundle alone, so both the staged copy and the backup are gone after a
    // success.
    EXPECT_EQ(apps_listing(), std::vector<std::string>{"Lurvik.app"});
    EXPECT_EQ(daemon_stops, 1);
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(launcher.launches.size(), 1u);
    // The bundle path travels as a separate argument, so spaces or quotes in it are never read as
    // shell code. The "--" after the script becomes $0, which makes the path $1.
    EXPECT_EQ(launcher.launches[0],
              (std::vector<std::string>{"/bin/sh", "-c", "sleep 0.6; exec \"$1/Contents/MacOS/lurvik-desktop\"", "--",
                                        bundle.string()}));
}

TEST_F(UpdaterFixture, InstallsTheRememberedUpdateAndClearsAStaleBackup) {
    publish(make_archive(tmp.path(), {}));
    auto u = updater();
    ASSERT_EQ(u->check_app_update()->status, "available");
    // Taken after the check, so any further feed read by the installation would raise the count.
    int feed_reads = server.hits("/api/appcast.xml");
    // The updater runs in this process, so it will choose exactly this backup name.
    fs::path stale = apps / fmt::format(".Lurvik.backup-{}.app", ::getpid());
    // A full bundle rather than an empty folder: renaming a directory onto an empty one can
    // succeed, which would hide a missing cleanup.
    write_bundle(stale, {});
    auto installed = u->install_app_update();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(server.hits("/api/appcast.xml"), feed_reads);
    EXPECT_EQ(apps_listing(), std::vector<std::string>{"Lurvik.app"});
    EXPECT_EQ(running_marker(), "#!/bin/sh\n# new\n");
}

TEST_F(UpdaterFixture, NothingNewerMeansNothingDownloaded) {
    // The same version and build as the running bundle. Equal is not newer, so the result is a
    // success holding false, not an error.
    publish(make_archive(tmp.path(), {}), "0.5.1", "10");
    auto installed = updater()->install_app_update();
    ASSERT_TRUE(installed);
    EXPECT_FALSE(*installed);
    EXPECT_EQ(server.hits("/dl/Lurvik.tar.gz"), 0);
}

// The check and the installation decide alike: what the check offers installs, what it
// does not offer is not downloaded.
TEST_F(UpdaterFixture, CheckAndInstallationAgreeOnWhatIsNewer) {
    // With a build on both sides only the builds count: 0.4.0 with build 11 beats 0.5.1 with build
    // 10, and 0.6.0 with build 10 does not. If either side has none, the versions decide. A
    // running build of 0 counts as none, or build 3 would win in that case, and a beta ranks below
    // its own release.
    struct Case {
        std::string current_version, current_build, release_version, release_build;
        bool newer;
    } cases[] = {
        {"0.5.1", "10", "0.5.1", "11", true},  // only the build moves on
        {"0.5.1", "10", "0.6.0", "20", true},
        {"0.5.1", "10", "0.6.0", "10", false},  // builds decide
        {"0.5.1", "10", "0.4.0", "11", true},
        {"0.5.1", "", "0.5.2", "3", true},  // the running bundle has no build: versions
        {"0.5.1", "0", "0.5.1", "3", false},
        {"0.5.1", "10", "0.6.0", "", true},  // the release has none: versions
        {"0.5.2", "", "0.5.2-beta.1", "", false},
    };
    for (const auto& c : cases) {
        std::string name =
            fmt::format("{} ({}) to {} ({})", c.current_version, c.current_build, c.release_version, c.release_build);
        // An earlier round may have installed its release, so each case starts from a fresh old
        // bundle.
        install_running(c.current_version, c.current_build);
        publish(make_archive(tmp.path(), edited([&](BundleSpec& b) {
                                 b.version = c.release_version;
                                 b.build = c.release_build;
                             })),
                c.release_version, c.release_build);
        // The server's counts run on over all cases, so only the difference belongs to this one.
        int downloads = server.hits("/dl/Lurvik.tar.gz");
        auto checked = updater()->check_app_update();
        ASSERT_TRUE(checked) << name << ": " << checked.error();
        EXPECT_EQ(checked->status, c.newer ? "available" : "up_to_date") << name;
        // A new Updater remembers nothing, so the installation has to decide from the feed by
        // itself instead of following the check above.
        auto installed = updater()->install_app_update();
        ASSERT_TRUE(installed) << name << ": " << installed.error();
        EXPECT_EQ(*installed, c.newer) << name;
        EXPECT_EQ(running_marker(), c.newer ? "#!/bin/sh\n# new\n" : "#!/bin/sh\n# old\n") << name;
        EXPECT_EQ(server.hits("/dl/Lurvik.tar.gz") - downloads, c.newer ? 1 : 0) << name;
    }
}

// The link check compares real paths: a temporary folder reached through a link takes
// a bundle whose links stay inside it, and still refuses one that leads out.
TEST_F(UpdaterFixture, ATemporaryFolderReachedThroughALinkChecksLinksByTheirRealPlace) {
    fs::create_directories(tmp / "real-temp");
    fs::create_directory_symlink(tmp / "real-temp", tmp / "linked-temp");
    // The system's temporary folder is looked up through TMPDIR, so the updater's own folder is
    // now reached through the link.
    lurvik::testing::ScopedEnv temp_dir("TMPDIR", (tmp / "linked-temp").string());
    // Both links sit in Contents/Resources. From there "../MacOS" leads to Contents/MacOS, inside
    // the bundle. "../../.." climbs past Contents and Lurvik.app to the folder that holds the
    // bundle, so its path relative to the bundle is ".." and it is refused.
    struct Case {
        std::string name;
        std::pair<std::string, std::string> link;
        std::optional<std::string> refusal;
    } cases[] = {
        {"a link inside", {"Contents/Resources/Current", "../MacOS"}, std::nullopt},
        {"a link out",
         {"Contents/Resources/Out", "../../.."},
         "downloaded Lurvik.app failed bundle verification: link leaves the bundle: "},
    };
    for (const auto& c : cases) {
        install_running("0.5.1", "10");
        publish(make_archive(tmp.path(), edited([&](BundleSpec& b) { b.links = {c.link}; })));
        auto installed = updater()->install_app_update();
        if (c.refusal) {
            ASSERT_FALSE(installed) << c.name;
            // The message ends with the link's path, which contains a random folder name, so only
            // its beginning is compared.
            EXPECT_EQ(installed.error().rfind(*c.refusal, 0), 0u) << c.name << ": " << installed.error();
        } else {
            ASSERT_TRUE(installed) << c.name << ": " << installed.error();
            // The link must arrive as a link: staging copies symbolic links as they are instead of
            // following them.
            EXPECT_TRUE(fs::is_symlink(bundle / c.link.first)) << c.name;
        }
    }
}

TEST_F(UpdaterFixture, EveryRefusalLeavesTheRunningBundleAsItWas) {
    SigningKey other_key;
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
        // The same as the updater's default limit; the two size cases lower it to 100 bytes.
        std::uint64_t max_bytes = 512ull << 20;
    };
    // Each case breaks one thing and expects the refusal of the step responsible for it. The wrong
    // releases are properly signed, so only the checks on the unpacked bundle can stop them. The
    // two cases with a limit of 100 part on the announced length: 0 gets past the early test and
    // is stopped during the transfer, while the real size is refused before any download.
    std::vector<Case> cases = {
        {"signature of another key",
         [&] {
             // The feed and its length are correct, and the signature is well formed; only the
             // signer is not the one the running bundle names.
             auto a = make_archive(tmp.path(), {});
             publish(a, "0.6.0", "20", other_key.sign_base64(a));
         },
         "update Ed25519 signature verification failed"},
        {"archive changed after signing",
         [&] {
             auto a = make_archive(tmp.path(), {});
             // Signed before the change below, so the signature belongs to the unchanged bytes.
             auto sig = key.sign_base64(a);
             // Flips a single bit and keeps the length, so the size check passes and the signature
             // has to catch it.
             a[a.size() / 2] ^= 1;
             publish(a, "0.6.0", "20", sig);
         },
         "update Ed25519 signature verification failed"},
        {"short signature", [&] { publish(make_archive(tmp.path(), {}), "0.6.0", "20", base64(std::string(63, 'x'))); },
         "invalid Ed25519 signature length: expected 64 bytes, got 63"},
        {"signature not base64", [&] { publish(make_archive(tmp.path(), {}), "0.6.0", "20", "@@@@"); },
         "invalid update signature base64: invalid symbol at offset 0"},
        {"older signed release behind a newer feed entry",
         [&] { publish(make_archive(tmp.path(), edited([](BundleSpec& b) { b.version = "0.4.0", b.build = "5"; }))); },
         "downloaded Lurvik.app 0.4.0 (build 5) is not newer than the running 0.5.1 (build 10)"},
        {"newer version with an older build",
         [&] { publish(make_archive(tmp.path(), edited([](BundleSpec& b) { b.build = "9"; })), "0.6.0", "20"); },
         "downloaded Lurvik.app 0.6.0 (build 9) is not newer than the running 0.5.1 (build 10)"},
        {"other release than announced",
         [&] { publish(make_archive(tmp.path(), edited([](BundleSpec& b) { b.version = "0.7.0", b.build = "30"; }))); },
         "downloaded Lurvik.app 0.7.0 (build 30) does not match the update feed's 0.6.0 (build 20)"},
        {"team identifier that only contains ours",
         [&] { publish(make_archive(tmp.path(), edited([](BundleSpec& b) { b.team += "X"; }))); },
         "downloaded Lurvik.app TeamIdentifier does not match Lurvik"},
        {"another application",
         [&] { publish(make_archive(tmp.path(), edited([](BundleSpec& b) { b.identifier = "com.example.other"; }))); },
         "downloaded Lurvik.app bundle identifier 'com.example.other' does not match Lurvik"},
        {"no Lurvik.app inside", [&] { publish(make_archive(tmp.path(), {}, "Other.app")); },
         "update archive does not contain Lurvik.app"},
        {"size differs from the feed",
         [&] {
             auto a = make_archive(tmp.path(), {});
             // One byte too many is announced while the signature fits the archive, so the size
             // check alone is responsible for the refusal.
             publish(a, "0.6.0", "20", std::nullopt, a.size() + 1);
         },
         "downloaded update size mismatch"},
        {"larger than the limit", [&] { publish(make_archive(tmp.path(), {}), "0.6.0", "20", std::nullopt, 0); },
         "downloaded Lurvik v0.6.0 update exceeds the size limit of 100 bytes", 100},
        {"announced larger than the limit", [&] { publish(make_archive(tmp.path(), {})); },
         "Lurvik v0.6.0 update is larger than the download limit of 100 bytes", 100},
        {"download missing",
         [&] {
             publish(make_archive(tmp.path(), {}));
             // Set after publish, which would otherwise put the archive back on this path. The
             // feed still offers the update.
             server.route("/dl/Lurvik.tar.gz", 404, "");
         },
         "Lurvik v0.6.0 update download failed with HTTP 404 Not Found"},
    };
    // Read once before the loop: no case may change the running bundle, so the same text must hold
    // after each of them.
    std::string plist_before = slurp(bundle / "Contents" / "Info.plist");
    for (const auto& c : cases) {
        c.arrange();
        auto conf = config();
        conf.max_download_bytes = c.max_bytes;
        auto result = updater(conf)->install_app_update();
        ASSERT_FALSE(result) << c.name;
        // A prefix is enough, since some messages end in byte counts that vary with the archive.
        EXPECT_EQ(result.error().rfind(c.message, 0), 0u) << c.name << ": " << result.error();
        EXPECT_EQ(running_marker(), "#!/bin/sh\n# old\n") << c.name;
        EXPECT_EQ(slurp(bundle / "Contents" / "Info.plist"), plist_before) << c.name;
        // Also shows that nothing staged was left beside the running bundle.
        EXPECT_EQ(apps_listing(), std::vector<std::string>{"Lurvik.app"}) << c.name;
    }
    // Checked once for all cases: every refusal comes before the daemon is stopped, so none of the
    // three later steps may have happened.
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_EQ(daemon_stops, 0);
    EXPECT_EQ(exits, 0);
}

TEST_F(UpdaterFixture, RefusesOutsideABundleAndFromADiskImage) {
    publish(make_archive(tmp.path(), {}));
    EXPECT_EQ(updater(config(tmp / "bin" / "lurvik-desktop"))->install_app_update().error(),
              "Updates can only be installed from a packaged Lurvik.app bundle.");
    // The refusal goes by the path's text alone, so no disk image has to be mounted.
    EXPECT_EQ(updater(config("/Volumes/Lurvik/Lurvik.app/Contents/MacOS/lurvik-desktop"))->install_app_update().error(),
              "Lurvik is running from a read-only disk image. Drag Lurvik.app to /Applications first, then update.");
    // A good update is on offer, so it is the place of the running bundle, not the feed, that
    // prevents the download.
    EXPECT_EQ(server.hits("/dl/Lurvik.tar.gz"), 0);
}

TEST_F(UpdaterFixture, ASecondInstallationWhileOneRunsIsRefused) {
    publish(make_archive(tmp.path(), {}));
    // Holds the first installation in the middle of its download, which makes the overlap certain
    // instead of a matter of timing.
    server.gate("/dl/Lurvik.tar.gz");
    auto u = updater();
    // Empty until the thread has stored its result; it is read only after the join.
    std::optional<DesktopResult<bool>> first;
    std::thread t([&] { first = u->install_app_update(); });
    // Once the archive request is at the gate, the first installation has set its flag and cannot
    // finish.
    ASSERT_TRUE(server.wait_for_gated_request());
    // Refused at the flag, before any request, so this call cannot get stuck at the closed gate.
    auto second = u->install_app_update();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "An update is already being installed.");
    server.open_gate();
    t.join();
    ASSERT_TRUE(first && *first) << (first ? first->error() : "");
    EXPECT_TRUE(**first);
    // One launch in total: the refused call did not schedule a relaunch.
    EXPECT_EQ(launcher.launches.size(), 1u);
}

TEST_F(UpdaterFixture, AFailedRelaunchLeavesTheNewBundleInstalled) {
    publish(make_archive(tmp.path(), {}));
    // Only the relaunch fails; download, checks and swap run as usual.
    launcher.failure = "No such file or directory";
    auto result = updater()->install_app_update();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "updated app installed, but failed scheduling relaunch: No such file or directory");
    // There is no rollback at this point, since the new bundle is complete and in place.
    EXPECT_EQ(running_marker(), "#!/bin/sh\n# new\n");
    EXPECT_EQ(apps_listing(), std::vector<std::string>{"Lurvik.app"});
    // The application is not asked to exit, because nothing was scheduled to start in its stead.
    EXPECT_EQ(exits, 0);
}

TEST(UpdateSignature, KeyAndSignatureTexts) {
    SigningKey key;
    std::string bytes = "archive bytes";
    // White space around the key is accepted, as a key copied from a file may end in a line break.
    EXPECT_TRUE(verify_ed25519_signature(" " + key.public_base64() + "\n", bytes, key.sign_base64(bytes)));
    // The text is decoded before its length is judged, so each input has its own message. "abc" is
    // no multiple of four characters, and in "AAAA=AAA" the padding sign at offset 4 is followed
    // by more symbols. The 31 and 65 byte values are valid Base64 and fail only on their decoded
    // size.
    struct Case {
        std::string key, signature, message;
    } cases[] = {
        {"abc", key.sign_base64(bytes), "invalid updater public key base64: invalid length 3"},
        {base64(std::string(31, 'k')), key.sign_base64(bytes),
         "invalid Ed25519 public key length: expected 32 bytes, got 31"},
        {key.public_base64(), "AAAA=AAA", "invalid update signature base64: invalid symbol at offset 4"},
        {key.public_base64(), base64(std::string(65, 's')),
         "invalid Ed25519 signature length: expected 64 bytes, got 65"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_ed25519_signature(c.key, bytes, c.signature).error(), c.message);
    // Padding is required and the unused bits of the last symbol must be zero.
    EXPECT_FALSE(decode_base64_strict("QQ"));
    // "R" is 17, binary 010001. Only its top two bits belong to the single decoded byte, and the
    // remaining 0001 is not zero.
    EXPECT_FALSE(decode_base64_strict("QR=="));
    // "Q" is 16, binary 010000. The first one and the top two bits of the second give 01000001,
    // the letter A, and the four bits left over are zero.
    EXPECT_EQ(*decode_base64_strict("QQ=="), "A");
}

}  // namespace
}  // namespace lurvik::desktop
