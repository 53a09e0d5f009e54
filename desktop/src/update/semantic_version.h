#pragma once
// Semantic Versioning 2.0.0 versions: three numbers, an optional pre-release and optional
// build metadata, ordered by precedence with the build metadata compared last.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik::desktop {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// None unless the whole text is one version (no leading "v", no blanks).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The same after trimming white space and removing every leading lower-case "v".
std::optional<SemanticVersion> parse_version_text(std::string_view text);

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// Parses an unsigned 64-bit decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_build_number(std::string_view text);

}  // namespace lurvik::desktop
