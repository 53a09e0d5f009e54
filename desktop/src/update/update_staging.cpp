#include "update/update_staging.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text_utf8.h"
#include "update/bundle_config.h"
#include "update/release_order.h"
#include "update/semantic_version.h"

namespace lurvik::desktop {

namespace fs = std::filesystem;

namespace {

std::string trimmed_text(const std::string& bytes) { return std::string(trim_white_space(lossy_utf8(bytes))); }

// Every symbolic link inside the bundle must stay inside it.
std::optional<std::string> escaping_link(const fs::path& bundle) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(bundle, ec);
    for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) return it->path().string();
        // Compared as real paths, as the root is: the temporary folder may be reached through a link.
        fs::path folder = fs::canonical(it->path().parent_path(), ec);
        if (ec) return it->path().string();
        fs::path resolved = (folder / target).lexically_normal();
        auto rel = resolved.lexically_relative(root);
        if (target.is_absolute() || rel.empty() || *rel.begin() == "..") return it->path().string();
    }
    if (ec) return ec.message();
    return std::nullopt;
}

std::string describe(const ReleaseId& release) {
    return release.build ? fmt::format("{} (build {})", release.version, *release.build) : release.version;
}

}  // namespace

DesktopStatus verify_and_stage_archive(ProcessRunner& runner, const fs::path& archive, const fs::path& unpack_dir,
                                       const fs::path& staged, const StagingExpectation& expected) {
    std::error_code ec;
    fs::create_directories(unpack_dir, ec);
    if (ec) return fail("failed creating unpack directory: " + ec.message());
    auto unpacked = runner.run(ProcessRequest{
        "tar", {"-xzf", archive.string(), "-C", unpack_dir.string(), "--no-same-owner"}, std::chrono::minutes(5)});
    if (!unpacked) return fail("failed running tar: " + unpacked.error().message());
    if (!unpacked->succeeded()) return fail("failed unpacking update archive: " + trimmed_text(unpacked->stderr_bytes));

    fs::path app = unpack_dir / "Lurvik.app";
    if (!fs::is_directory(fs::symlink_status(app, ec))) return fail("update archive does not contain Lurvik.app");

    // The bundle's own shape: its executable, its Info.plist, no link leading out of it.
    fs::path executable = app / "Contents" / "MacOS" / "lurvik-desktop";
    struct stat st {};
    if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return fail(
            "downloaded Lurvik.app failed bundle verification: missing executable Contents/MacOS/lurvik-desktop");
    auto plist = read_info_plist(app / "Contents" / "Info.plist");
    if (!plist) return fail("downloaded Lurvik.app failed bundle verification: unreadable Contents/Info.plist");
    if (auto link = escaping_link(app))
        return fail("downloaded Lurvik.app failed bundle verification: link leaves the bundle: " + *link);

    auto value = [&plist](const char* key) {
        auto it = plist->find(key);
        return it == plist->end() ? std::string() : it->second;
    };
    // Whole values: a longer or shorter identifier that merely contains ours does not pass.
    if (value(kTeamIdentifierKey) != expected.team_identifier)
        return fail("downloaded Lurvik.app TeamIdentifier does not match Lurvik");
    if (value("CFBundleIdentifier") != expected.bundle_identifier)
        return fail(fmt::format("downloaded Lurvik.app bundle identifier '{}' does not match Lurvik",
                                value("CFBundleIdentifier")));

    // Newer than what runs, and exactly what the feed announced: a tampered feed cannot
    // bring an older signed release back. The bundle's build counts only where the feed
    // gives one, so this decides as the update check did on the feed's item.
    ReleaseId release{value("CFBundleShortVersionString"), parse_build_number(value("CFBundleVersion"))};
    ReleaseId compared{release.version, expected.announced.build ? release.build : std::nullopt};
    if (!is_newer_release(expected.current, compared))
        return fail(fmt::format("downloaded Lurvik.app {} is not newer than the running {}", describe(release),
                                describe(expected.current)));
    if (!is_announced_release(expected.announced, release))
        return fail(fmt::format("downloaded Lurvik.app {} does not match the update feed's {}", describe(release),
                                describe(expected.announced)));

    fs::remove_all(staged, ec);
    fs::copy(app, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        return fail("failed staging update bundle: " + ec.message());
    }
    return Ok{};
}

}  // namespace lurvik::desktop
