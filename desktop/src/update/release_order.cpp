/*
 * Decides whether one release is newer than another and whether a release is the one announced,
 * using build numbers and semantic versions.
 */
#include "update/release_order.h"

#include "update/semantic_version.h"

namespace lurvik::desktop {

bool is_newer_release(const ReleaseId& current, const ReleaseId& candidate) {
    // Equal builds are not newer, even if the version text is higher: 12 against 12 gives false.
    if (current.build && *current.build != 0 && candidate.build) return *candidate.build > *current.build;
    auto current_version = parse_version_text(current.version);
    auto candidate_version = parse_version_text(candidate.version);
    if (!current_version || !candidate_version) return false;
    return compare_versions(*candidate_version, *current_version) == std::strong_ordering::greater;
}

bool is_announced_release(const ReleaseId& announced, const ReleaseId& candidate) {
    auto announced_version = parse_version_text(announced.version);
    auto candidate_version = parse_version_text(candidate.version);
    if (!announced_version || !candidate_version ||
        compare_versions(*candidate_version, *announced_version) != std::strong_ordering::equal)
        return false;
    // When the announcement has a build, a candidate without one does not match.
    return !announced.build || candidate.build == announced.build;
}

}  // namespace lurvik::desktop
