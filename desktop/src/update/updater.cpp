/*
 * Compares the running bundle with the first item of the update feed and, when asked, replaces the
 * bundle on disk with the one that item points to. A check leaves its finding in available_; an
 * installation takes that finding, or reads the feed itself when there is none. The archive then
 * moves from a temporary folder through the signature and bundle checks to a staged copy beside
 * the running bundle, and two renames swap it in. The mutex guards available_ alone, while the
 * installing_ flag spans a whole installation. Refusals come back as text, and those made before
 * the daemon is stopped leave the running bundle untouched.
 */
#include "update/updater.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file_io.h"
#include "update/http_fetch.h"
#include "update/update_signature.h"
#include "update/update_staging.h"

#ifndef LURVIK_UPDATE_FEED_URL
// The #ifndef guards let a build define its own feed, key and team; each must be a string literal,
// since it initializes a std::string.
#define LURVIK_UPDATE_FEED_URL "https://lurvik.dev/api/appcast.xml?channel=v2"
#endif
#ifndef LURVIK_UPDATE_PUBLIC_KEY
#define LURVIK_UPDATE_PUBLIC_KEY "zm2l//KxdJ6Amldpxd9K4w0rfU/Aizg2Gp87xeg/v9M="
#endif
#ifndef LURVIK_TEAM_IDENTIFIER
#define LURVIK_TEAM_IDENTIFIER "LRVK4D5Q2M"
#endif

namespace lurvik::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDevelopmentMessage =
    "Development build \u2014 automatic updates are enabled in signed Lurvik.app releases.";

// A private folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    // A factory rather than a constructor, because making the folder can fail and the reason has
    // to be returned. The unique_ptr gives the folder one owner, which install can end early.
    static DesktopResult<std::unique_ptr<TempFolder>> create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return fail("failed creating update temp directory: " + ec.message());
        std::string pattern = (base / "lurvik-update-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer,
        // and pattern holds the real path afterwards. The folder is created for its owner only.
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail("failed creating update temp directory: " + std::string(std::strerror(errno)));
        return std::make_unique<TempFolder>(fs::path(pattern));
    }
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    // The error_code overload keeps a failed removal from throwing out of a destructor; the folder
    // then simply remains.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string user_agent(const BundleUpdateConfig& config) { return "Lurvik/" + config.current_version; }

}  // namespace

// The executable and the feed override stay empty here. The caller fills them in; without an
// executable every installation is refused.
UpdaterConfig default_updater_config() {
    UpdaterConfig config;
    config.defaults = {std::string(kAppVersion), LURVIK_UPDATE_FEED_URL, LURVIK_UPDATE_PUBLIC_KEY};
    config.bundle_identifier = "com.lurvik.v2";
    config.team_identifier = LURVIK_TEAM_IDENTIFIER;
    return config;
}

// The ports hold references to the launcher and the runner, so both must outlive the Updater.
Updater::Updater(UpdaterConfig config, UpdaterPorts ports) : config_(std::move(config)), ports_(std::move(ports)) {}

// Read anew on each call, so it reflects the bundle as it is now. It needs no lock because config_
// does not change after construction.
BundleUpdateConfig Updater::read_config() const {
    std::optional<fs::path> bundle = config_.executable ? resolve_app_bundle(*config_.executable) : std::nullopt;
    return read_bundle_update_config(bundle, config_.feed_override, config_.defaults);
}

// Returns a copy made under the lock, so the caller's value survives a later check that replaces
// or clears the original.
std::optional<AvailableUpdate> Updater::available() {
    std::lock_guard lock(mutex_);
    return available_;
}

DesktopResult<std::vector<AppcastItem>> Updater::fetch_items(const BundleUpdateConfig& config) const {
    // Without a target file the body comes back in the reply, so it gets its own cap of 16 << 20 =
    // 16,777,216 bytes, apart from the archive limit.
    auto reply = http_get({config.feed_url, user_agent(config), config_.feed_time_limit, std::nullopt, 16u << 20});
    if (!reply) {
        const auto& f = reply.error();
        switch (f.stage) {
            case HttpFailure::Stage::Client: return fail("failed creating HTTP client: " + f.message);
            case HttpFailure::Stage::Body:
            case HttpFailure::Stage::TooLarge: return fail("failed reading appcast feed body: " + f.message);
            default: return fail("failed fetching appcast feed: " + f.message);
        }
    }
    // A missing feed counts as a feed with no items, which ends as "up_to_date". It has to be
    // tested before the general status range, which would make it a failure.
    if (reply->status == 404) return std::vector<AppcastItem>{};
    if (reply->status < 200 || reply->status > 299)
        return fail("update server returned HTTP " + status_text(reply->status));
    return parse_appcast_xml(reply->body);
}

DesktopResult<UpdateCheckResp> Updater::check_app_update() {
    BundleUpdateConfig config = read_config();
    UpdateCheckResp resp;
    resp.current_version = config.current_version;
    resp.current_build = config.current_build;
    // Answered before any request is made. An update remembered earlier is dropped, so available()
    // agrees with the answer.
    if (config.development_build) {
        std::lock_guard lock(mutex_);
        available_.reset();
        resp.status = "dev_build";
        resp.message = std::string(kDevelopmentMessage);
        return resp;
    }
    auto items = fetch_items(config);
    // Returning before available_ is touched keeps an earlier finding installable when the feed is
    // briefly unreachable.
    if (!items) return fail(items.error());
    // Only the first item is considered. The emptiness test must come first, because front() on an
    // empty vector is undefined.
    if (!items->empty() && is_remote_newer(config.current_version, config.current_build, items->front())) {
        const AppcastItem& item = items->front();
        {
            std::lock_guard lock(mutex_);
            available_ = AvailableUpdate{item.version, item.build, item.url, item.signature, item.length};
        }
        resp.status = "available";
        resp.latest_version = item.version;
        resp.latest_build = item.build;
        resp.notes = item.notes;
        return resp;
    }
    std::lock_guard lock(mutex_);
    available_.reset();
    resp.status = "up_to_date";
    return resp;
}

DesktopResult<bool> Updater::install_app_update() {
    // One installation at a time: both would use the same staged and backup paths.
    if (installing_.exchange(true)) return fail("An update is already being installed.");
    // Clears the flag on every way out of the function. It is set up only after the exchange
    // succeeded, so a refused second call cannot clear the flag of the installation still running.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{installing_};

    std::optional<fs::path> bundle = config_.executable ? resolve_app_bundle(*config_.executable) : std::nullopt;
    if (!bundle) return fail("Updates can only be installed from a packaged Lurvik.app bundle.");
    // rfind with position 0 is a prefix test: "/Volumes/Lurvik/Lurvik.app" matches,
    // "/Applications/Lurvik.app" does not.
    if (bundle->string().rfind("/Volumes/", 0) == 0)
        return fail(
            "Lurvik is running from a read-only disk image. Drag Lurvik.app to /Applications first, then update.");
    return install(*bundle);
}

DesktopResult<bool> Updater::install(const fs::path& bundle) {
    BundleUpdateConfig config = read_config();
    // Works on a copy, so a check running meanwhile cannot change the URL, signature or length
    // halfway through.
    std::optional<AvailableUpdate> update = available();
    if (!update) {
        auto items = fetch_items(config);
        if (!items) return fail(items.error());
        if (items->empty() || !is_remote_newer(config.current_version, config.current_build, items->front()))
            return false;
        const AppcastItem& item = items->front();
        update = AvailableUpdate{item.version, item.build, item.url, item.signature, item.length};
    }
    // Spares a download that is bound to be refused. An announced length of 0 passes here and
    // meets the same limit during the transfer.
    if (update->length > config_.max_download_bytes)
        return fail(fmt::format("Lurvik v{} update is larger than the download limit of {} bytes", update->version,
                                config_.max_download_bytes));

    auto temp = TempFolder::create();
    if (!temp) return fail(temp.error());
    fs::path archive = (*temp)->path() / "Lurvik-update.tar.gz";
    auto download =
        http_get({update->url, user_agent(config), config_.download_time_limit, archive, config_.max_download_bytes});
    if (!download) {
        const auto& f = download.error();
        switch (f.stage) {
            case HttpFailure::Stage::Client: return fail("failed creating download HTTP client: " + f.message);
            case HttpFailure::Stage::Body: return fail("failed reading downloaded update bytes: " + f.message);
            case HttpFailure::Stage::Save: return fail("failed writing downloaded update to disk: " + f.message);
            case HttpFailure::Stage::TooLarge:
                return fail(fmt::format("downloaded Lurvik v{} update exceeds the size limit of {} bytes",
                                        update->version, config_.max_download_bytes));
            default: return fail(fmt::format("failed downloading Lurvik v{} update: {}", update->version, f.message));
        }
    }
    if (download->status < 200 || download->status > 299)
        return fail(fmt::format("Lurvik v{} update download failed with HTTP {}", update->version,
                                status_text(download->status)));
    // A length of 0 means the feed gave no usable size, so there is nothing to compare.
    if (update->length != 0 && update->length != download->received)
        return fail(fmt::format("downloaded update size mismatch (expected {} bytes, got {})", update->length,
                                download->received));

    // Nothing of the download is used before its signature holds.
    auto bytes = read_whole_file(archive);
    if (!bytes) return fail("failed reading downloaded update bytes: " + bytes.error().message());
    if (auto verified = verify_ed25519_signature(config.public_key, *bytes, update->signature); !verified)
        return fail(verified.error());
    // clear() alone keeps the capacity; shrink_to_fit asks for the memory back, up to 512 MiB at
    // the default limit, before unpacking starts.
    bytes->clear();
    bytes->shrink_to_fit();

    fs::path parent = bundle.parent_path();
    if (parent.empty()) return fail("cannot resolve parent directory of Lurvik.app");
    // Staged in the bundle's own parent folder because rename cannot move across file systems, and
    // the temporary folder may be on another one.
    fs::path staged = parent / fmt::format(".Lurvik.staged-{}.app", ::getpid());
    fs::path backup = parent / fmt::format(".Lurvik.backup-{}.app", ::getpid());
    StagingExpectation expected{config_.bundle_identifier,
                                config_.team_identifier,
                                {config.current_version, config.current_build},
                                {update->version, update->build}};
    if (auto ok = verify_and_stage_archive(ports_.runner, archive, (*temp)->path() / "unpacked", staged, expected); !ok)
        return fail(ok.error());

    // Comes after the last check, so a refused update does not interrupt the daemon.
    ports_.stop_local_daemon();

    std::error_code ec, ignored;
    // A directory cannot be renamed onto a non-empty one, so a backup left under the same process
    // id would block the next step.
    fs::remove_all(backup, ignored);
    fs::rename(bundle, backup, ec);
    if (ec) {
        fs::remove_all(staged, ignored);
        return fail("failed preparing Lurvik.app replacement: " + ec.message());
    }
    fs::rename(staged, bundle, ec);
    if (ec) {
        // The first rename left the bundle's path vacant, so the old application can move straight
        // back.
        fs::rename(backup, bundle, ignored);
        fs::remove_all(staged, ignored);
        return fail("failed installing staged Lurvik.app: " + ec.message());
    }
    fs::remove_all(backup, ignored);

    // Started a little later, so this application is gone before the new one opens.
    auto relaunched = ports_.launcher.launch_detached(
        "/bin/sh", {"-c", "sleep 0.6; exec \"$1/Contents/MacOS/lurvik-desktop\"", "--", bundle.string()});
    // The swap is already complete here, so the new bundle stays, and the exit is not requested:
    // the running application remains to report the failure.
    if (!relaunched) return fail("updated app installed, but failed scheduling relaunch: " + relaunched.error());
    // The application may end as soon as it is asked to: nothing of ours stays behind.
    temp->reset();
    ports_.request_exit();
    return true;
}

}  // namespace lurvik::desktop
