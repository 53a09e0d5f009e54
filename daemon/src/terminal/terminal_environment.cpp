/*
 * Picks the shell for a terminal session and builds the environment that shell starts with. Input
 * is a list of "NAME=value" strings, and folder or file checks go through a predicate argument, so
 * callers can replace the disk. session_environment works out LANG and PATH from the list it was
 * given, then writes them and the terminal's own variables into a copy. shell_arguments takes the
 * path that choose_shell returned.
 */
#include "terminal/terminal_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/text_utf8.h"
#include "protocol/root.h"

namespace lurvik {
namespace {

// A value that is valid text and not blank; returned untrimmed.
std::optional<std::string> usable_value(const EnvironmentList& env, std::string_view name) {
    auto v = environment_value(env, name);
    if (!v || !is_valid_utf8(*v) || trim_white_space(*v).empty()) return std::nullopt;
    return v;
}

// Drops each entry of this name before appending, so an inherited list with duplicates ends up
// with one. The '=' test right after the name keeps setting TERM from also removing TERM_PROGRAM.
void set_variable(EnvironmentList& env, std::string_view name, std::string_view value) {
    std::erase_if(env, [&](const std::string& e) {
        return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    env.push_back(std::string(name) + "=" + std::string(value));
}

std::string last_component(std::string_view path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// The first matching entry wins. "NAME=" yields an empty string, which callers can tell apart from
// nullopt for an absent name.
std::optional<std::string> environment_value(const EnvironmentList& env, std::string_view name) {
    for (const auto& e : env)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return std::nullopt;
}

bool is_existing_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_existing_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string choose_shell(const EnvironmentList& env, const PathTest& is_regular_file) {
    if (auto shell = environment_value(env, "SHELL"); shell && is_valid_utf8(*shell)) {
        std::string trimmed(trim_white_space(*shell));
        if (!trimmed.empty() && is_regular_file(trimmed)) return trimmed;
    }
    for (const char* candidate : {"/bin/zsh", "/bin/bash", "/bin/sh"})
        if (is_regular_file(candidate)) return candidate;
    return "/bin/sh";
}

std::vector<std::string> shell_arguments(std::string_view shell) {
    // Compares only the file name, so /usr/bin/fish and /opt/homebrew/bin/fish are treated alike.
    std::string name = last_component(shell);
    if (name == "bash" || name == "zsh" || name == "fish") return {"-l"};
    return {};
}

std::string extended_search_path(const EnvironmentList& env, const PathTest& is_folder) {
    std::vector<std::string> existing;
    if (auto path = environment_value(env, "PATH"); path && is_valid_utf8(*path)) {
        std::size_t start = 0;
        // Empty pieces are skipped: "/usr/bin::/bin:" gives /usr/bin and /bin. After the trailing
        // colon start equals the size, find returns npos and the loop breaks.
        while (start <= path->size()) {
            std::size_t colon = path->find(':', start);
            std::size_t end = colon == std::string::npos ? path->size() : colon;
            if (end > start) existing.push_back(path->substr(start, end - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::vector<std::string> candidates{"/opt/homebrew/bin", "/usr/local/bin"};
    if (auto home = usable_value(env, "HOME")) candidates.push_back(*home + "/.cargo/bin");

    std::vector<std::string> entries;
    // A candidate already in PATH keeps its inherited place instead of moving to the front.
    // Inherited entries are neither tested for existence nor deduplicated.
    for (const auto& c : candidates)
        if (is_folder(c) && std::find(existing.begin(), existing.end(), c) == existing.end() &&
            std::find(entries.begin(), entries.end(), c) == entries.end())
            entries.push_back(c);
    entries.insert(entries.end(), existing.begin(), existing.end());

    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ':';
        out += e;
    }
    return out;
}

EnvironmentList session_environment(const EnvironmentList& base, std::string_view workspace_id,
                                    std::string_view workspace_root, std::uint16_t port, const PathTest& is_folder) {
    EnvironmentList env = base;
    std::string lang = usable_value(base, "LANG").value_or("en_US.UTF-8");
    std::string path = extended_search_path(base, is_folder);
    set_variable(env, "TERM", "xterm-256color");
    set_variable(env, "COLORTERM", "truecolor");
    set_variable(env, "TERM_PROGRAM", "Lurvik");
    set_variable(env, "TERM_PROGRAM_VERSION", proto::kDaemonVersion);
    set_variable(env, "LURVIK_WORKSPACE_ID", workspace_id);
    // The root may hold bytes that are not UTF-8, so the variable can differ from the real path in
    // those places.
    set_variable(env, "LURVIK_WORKSPACE_ROOT", lossy_utf8(workspace_root));
    set_variable(env, "LURVIK_PORT", std::to_string(port));
    set_variable(env, "LANG", lang);
    // Writing an empty PATH would replace the inherited state, so in that case the copied list is
    // left alone.
    if (!path.empty()) set_variable(env, "PATH", path);
    return env;
}

}  // namespace lurvik
