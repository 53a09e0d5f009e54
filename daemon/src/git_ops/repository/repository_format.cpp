/*
 * Scans git configuration text line by line, keeping the current section, the format version and
 * the extensions outside kServed. The verdict falls only after the last line, because extensions
 * may stand before the version they depend on. The path form finds the repository's common folder,
 * reads its `config` and hands the text to the same scan.
 */
#include "git_ops/repository/repository_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "fs_ops/git_read_files.h"

namespace lurvik {

namespace {

// The extensions the daemon opens repositories with (git_repo.cpp tells libgit2 of the last three).
constexpr std::array<std::string_view, 4> kServed = {"noop", "worktreeconfig", "partialclone", "preciousobjects"};

// A configuration file is small; one larger than this is not git's.
constexpr std::size_t kConfigLimit = 4u << 20;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A value with its comment cut off and its quotes taken away.
std::string value_of(std::string_view raw) {
    // A comment sign counts only outside quotes: `"sha256" # new` gives sha256, while `"a#b"`
    // gives a#b.
    std::string out;
    bool quoted = false;
    for (char c : raw) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '#' || c == ';')) break;
        else out += c;
    }
    return std::string(trimmed(out));
}

}  // namespace

std::optional<std::string> unsupported_repository_format(std::string_view text) {
    std::string section;
    long version = 0;
    std::vector<std::string> extensions;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header without its closing bracket still sets the section from the rest of its
            // line, but no key is read from that line.
            std::string_view header = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
            section = lower(header.substr(0, header.find_first_of(" \t\"")));
            if (close == std::string_view::npos) continue;
            // A key may follow the header on the same line, as in `[core] repositoryformatversion
            // = 1`.
            line = trimmed(line.substr(close + 1));
            if (line.empty()) continue;
        }
        const std::size_t eq = line.find('=');
        // Without "=" the whole line is the key and its value is "true". Lowering the key matters
        // for the search in kServed, whose names are in lower case.
        const std::string key = lower(trimmed(line.substr(0, eq)));
        const std::string value = eq == std::string_view::npos ? "true" : value_of(line.substr(eq + 1));
        if (section == "core" && key == "repositoryformatversion") version = std::strtol(value.c_str(), nullptr, 10);
        else if (section == "extensions" && std::find(kServed.begin(), kServed.end(), key) == kServed.end())
            extensions.push_back(fmt::format("extensions.{} = {}", key, value));
    }
    // A version above 1 is reported alone, even when extensions were collected too.
    if (version > 1) return fmt::format("repository format version {}", version);
    if (version < 1 || extensions.empty()) return std::nullopt;
    std::string named;
    for (const auto& e : extensions) named += (named.empty() ? "" : ", ") + e;
    return named;
}

// None also stands for no repository found and for a configuration that could not be read, so it
// does not prove that the repository opens.
std::optional<std::string> unsupported_repository_format_at(const std::filesystem::path& root) {
    const auto layout = fs_ops::find_git_layout(root);
    if (!layout) return std::nullopt;
    auto text = read_whole_file(layout->common_dir / "config", kConfigLimit);
    if (!text) return std::nullopt;
    return unsupported_repository_format(*text);
}

}  // namespace lurvik
