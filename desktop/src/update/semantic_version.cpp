/*
 * Parses semantic versions and build numbers and puts versions in order. Parsing cuts the text
 * into views from the right end inwards, checks each part and copies the accepted identifiers into
 * the result. Comparison relies on those checks and goes from the core numbers to the pre-release
 * and finally the build metadata. Malformed text gives no value instead of a partial one.
 */
#include "update/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace lurvik::desktop {

namespace {

// False for empty text, so an empty part never passes as a number.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Accepts "0" but not "01", and gives nothing when the value does not fit in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Returns at least one part and keeps empty ones: "1..2" gives "1", "" and "2", which lets the
// callers reject stray separators. The parts point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Numeric identifiers by value and before alphanumeric ones; the rest by bytes; a list
// that is a prefix of the other comes first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = all_digits(a[i]), bn = all_digits(b[i]);
        if (an && bn) {
            // Equal-length digit strings compare like their values; longer ones (after
            // dropping leading zeros) are larger.
            auto strip = [](std::string_view s) {
                while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
                return s;
            };
            auto x = strip(a[i]), y = strip(b[i]);
            // Comparing digits as text avoids any size limit, which matters because numeric build
            // metadata is not checked against 64 bits.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c <=> 0;
            // With equal values the shorter spelling comes first, so "1" ranks below "01" and only
            // identical text compares equal. Parsed pre-releases cannot contain such zeros, but
            // build metadata can.
            if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

// The "+" has to be cut before the "-", because build metadata may itself contain hyphens.
// "1.2.3-a-b+c-d" gives build "c-d", then pre-release "a-b" from the first remaining hyphen, then
// the core "1.2.3".
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            v.build.emplace_back(part);
        }
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // An all-digit pre-release identifier must also be a valid number, so "01" and values
            // beyond 64 bits are refused.
            if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
            v.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Blanks are trimmed before the "v"s but not after them: " vv1.2.3 " parses, while "v 1.2.3" does
// not.
std::optional<SemanticVersion> parse_version_text(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return parse_semantic_version(text);
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
    return compare_identifiers(a.build, b.build);
}

// Unlike version numbers, builds may have leading zeros: "+007" gives 7. A second sign, other
// characters or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_build_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace lurvik::desktop
