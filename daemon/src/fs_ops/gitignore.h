#pragma once
// Gitignore rules of one ignore file (or several files read as one), matched the way git does:
// the last matching line wins, "!" re-includes, a trailing "/" matches folders only, a pattern
// with an inner "/" is anchored to the folder of the file, "**" spans folders.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik::fs_ops {

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

// Git's wildmatch with path semantics: "*", "?" and classes never match "/"; "**" between
// slashes (or at either end) matches across folders. Byte-wise and case-sensitive.
bool wildmatch_path(std::string_view pattern, std::string_view text);

// Whether `c` has a meaning in a pattern: a wildcard or the escape.
inline bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Calls `visit` with each pattern line of an ignore-style file's text (ignore files, sparse-checkout
// patterns) as git reads it: byte-order mark, carriage returns, blank lines and comments left out,
// trailing blanks dropped unless escaped; until `visit` returns false.
void for_each_pattern_line(std::string_view text, const std::function<bool(std::string_view)>& visit);

// An ignore file longer than this is left unread, as git leaves it.
inline constexpr std::size_t kIgnoreFileLimit = 100u << 20;

class GitignoreRules {
public:
    // Adds the lines of an ignore file's text. Blank lines and comments are skipped.
    void add_text(std::string_view text);
    void add_line(std::string_view line);
    // Reads and adds a regular file (links followed); false (and nothing added) when it cannot
    // be read, is of another kind (never opened) or is longer than kIgnoreFileLimit.
    bool add_file(const std::string& path);
    // The same for `relative` below the open folder `dir_fd`, with no link followed.
    bool add_file_at(int dir_fd, const std::string& relative);

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    // Whether some "!" line has no unescaped wildcard ("*", "?", "[").
    bool has_plain_negation() const { return plain_negation_; }

    // `rel_path`: the entry's path relative to the folder of the rules, "/"-separated.
    IgnoreMatch match(std::string_view rel_path, bool is_dir) const;

    // The entry itself first; when no rule names it, its parent folders upwards (as folders)
    // until one is named.
    IgnoreMatch match_path_or_parents(std::string_view rel_path, bool is_dir) const;

private:
    enum class Shape : std::uint8_t { Literal, Suffix, Glob };
    struct Rule {
        std::string pattern;  // without "!", trailing "/" and leading "/"
        bool negated = false;
        bool dir_only = false;
        bool basename_only = false;  // no "/" inside: matches the last component at any depth
        Shape shape = Shape::Glob;
        std::size_t literal_prefix = 0;  // leading bytes without wildcards (anchored patterns)
    };
    std::vector<Rule> rules_;
    bool plain_negation_ = false;
};

}  // namespace lurvik::fs_ops
