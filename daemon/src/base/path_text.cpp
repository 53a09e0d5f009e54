/*
 * Judges paths purely as text: nothing here resolves "..", links or doubled slashes.
 */
#include "base/path_text.h"

#include <fmt/format.h>

namespace lurvik {

VoidResult refuse_nul_in_path(std::string_view path_text) {
    if (path_text.find('\0') == std::string_view::npos) return Ok{};
    std::string shown;
    for (const char c : path_text) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    return unexpected(DaemonError::bad_request(fmt::format("path contains a NUL byte: {}", shown)));
}

bool path_within(std::string_view root, std::string_view path) {
    // The general test below would look at path[1], which is 'e' in "/etc", and answer no.
    if (root == "/") return path.starts_with('/');
    if (!path.starts_with(root)) return false;
    // Keeps "/a/bc" from counting as below "/a/b".
    return path.size() == root.size() || path[root.size()] == '/';
}

}  // namespace lurvik
