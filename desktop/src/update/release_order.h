#pragma once
// The one rule that says whether a release is newer than the running one, used by the
// update check (the feed's item) and by staging (the downloaded bundle), so an update
// the check offers is never refused after its download for being older.

#include <cstdint>
#include <optional>
#include <string>

namespace lurvik::desktop {

// A release as a bundle or the feed names it: its version text and its build number.
struct ReleaseId {
    std::string version;
    std::optional<std::uint64_t> build;
};

// The builds decide when both are known (and the current one is not 0); otherwise the
// versions, with leading "v"s removed, compared as semantic versions (unparseable: no).
bool is_newer_release(const ReleaseId& current, const ReleaseId& candidate);

// Whether `candidate` is the release `announced` names: equal semantic versions, and
// equal builds when the announcement gives one.
bool is_announced_release(const ReleaseId& announced, const ReleaseId& candidate);

}  // namespace lurvik::desktop
