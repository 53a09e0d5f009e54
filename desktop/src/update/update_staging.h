#pragma once
// Unpacking a verified update archive and checking the application inside it before it
// is copied next to the running one: a Lurvik.app folder with its executable and
// Info.plist, the maker's bundle and team identifiers, and a release newer than the
// running one (by the rule the update check uses) and equal to what the feed announced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_result.h"
#include "os/process_runner.h"
#include "update/release_order.h"

namespace lurvik::desktop {

struct StagingExpectation {
    std::string bundle_identifier;
    std::string team_identifier;
    // What runs, and what the feed announced.
    ReleaseId current;
    ReleaseId announced;
};

// The Info.plist key that names the team that built the bundle.
inline constexpr const char* kTeamIdentifierKey = "LurvikTeamIdentifier";

// Unpacks `archive` (gzip-compressed tar) into `unpack_dir` with tar, checks the
// Lurvik.app inside it and copies it to `staged`. Nothing is left at `staged` on failure.
DesktopStatus verify_and_stage_archive(ProcessRunner& runner, const std::filesystem::path& archive,
                                       const std::filesystem::path& unpack_dir, const std::filesystem::path& staged,
                                       const StagingExpectation& expected);

}  // namespace lurvik::desktop
