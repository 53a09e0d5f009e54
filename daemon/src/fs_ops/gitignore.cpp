/*
 * Parses ignore-file text into rules and decides whether a path is ignored, whitelisted or not
 * mentioned. Text is cut into lines, and add_line turns each into a Rule with its flags and a
 * shape that lets match() use a plain comparison where the pattern allows it; other patterns go
 * through the recursive matcher in Wild. Rules keep the order in which they were added, and
 * match() reads them backwards so that the last one that fits decides. Files must therefore be
 * added from lowest to highest precedence.
 */
#include "fs_ops/gitignore.h"

#include <fcntl.h>

#include <cctype>
#include <cstring>

#include "base/file_io.h"
#include "fs_ops/confined_entry.h"

namespace lurvik::fs_ops {

namespace {

// Results of the matcher core; the abort codes let "*" give up early, exactly as git does.
enum WildResult { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

// Matches one pattern against one text by index. run() calls itself for the rest of the pattern
// after a star, so both views must stay valid for the whole match.
struct Wild {
    std::string_view pat;
    std::string_view text;

    // Past the end this reads as 0, so looking ahead needs no bounds check. A 0 byte may also
    // occur in the data, which is why the end itself is tested by index. The unsigned type keeps
    // bytes above 127 valid for the cctype functions and in order within ranges.
    unsigned char p_at(std::size_t i) const { return i < pat.size() ? static_cast<unsigned char>(pat[i]) : 0; }
    unsigned char t_at(std::size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }

    bool class_matches(std::string_view name, unsigned char c) const {
        if (name == "alnum") return std::isalnum(c);
        if (name == "alpha") return std::isalpha(c);
        if (name == "blank") return c == ' ' || c == '\t';
        if (name == "cntrl") return std::iscntrl(c);
        if (name == "digit") return std::isdigit(c);
        if (name == "graph") return std::isgraph(c);
        if (name == "lower") return std::islower(c);
        if (name == "print") return std::isprint(c);
        if (name == "punct") return std::ispunct(c);
        if (name == "space") return std::isspace(c);
        if (name == "upper") return std::isupper(c);
        if (name == "xdigit") return std::isxdigit(c);
        return false;
    }
    // Tells a misspelt class from one that merely does not contain the character: the first ends
    // the whole match, the second only leaves the set unmatched.
    static bool known_class(std::string_view name) {
        static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                     "lower", "print", "punct", "space", "upper", "xdigit"};
        for (auto n : names)
            if (n == name) return true;
        return false;
    }

    // Matches pat from p against text from t, and succeeds only if both are used up. Each turn of
    // the loop consumes one character of text and one pattern element; a bracket set moves p to
    // its closing bracket first.
    int run(std::size_t p, std::size_t t) const {
        for (; p < pat.size(); ++t, ++p) {
            unsigned char p_ch = p_at(p);
            unsigned char t_ch = t_at(t);
            // The text is used up but the pattern still needs a character. A star further out
            // would only leave less text, so trying its later positions is pointless.
            if (t >= text.size() && p_ch != '*') return kAbortAll;
            switch (p_ch) {
                case '\\':
                    // A trailing backslash compares against the end of the text, which never matches.
                    ++p;
                    p_ch = p_at(p);
                    if (t_ch != p_ch || p >= pat.size()) return kNoMatch;
                    continue;
                case '?':
                    if (t_ch == '/') return kNoMatch;
                    continue;
                case '*': {
                    bool match_slash;
                    if (p_at(p + 1) == '*') {
                        const std::size_t prev = p;  // index of the first '*'
                        ++p;
                        while (p_at(p + 1) == '*') ++p;
                        ++p;  // first char after the stars
                        const bool prev_ok = prev == 0 || pat[prev - 1] == '/';
                        const bool next_ok =
                            p >= pat.size() || p_at(p) == '/' || (p_at(p) == '\\' && p_at(p + 1) == '/');
                        if (prev_ok && next_ok) {
                            // "**/" may also match no folder at all.
                            if (p_at(p) == '/' && run(p + 1, t) == kMatch) return kMatch;
                            match_slash = true;
                        } else {
                            match_slash = false;
                        }
                    } else {
                        ++p;
                        match_slash = false;
                    }
                    if (p >= pat.size()) {
                        // A final "*" takes the rest of the component but not a slash: "a*"
                        // matches "ab" and not "ab/c". The code returned lets an enclosing "**" go
                        // on to a later position, while an enclosing single star gives up.
                        if (!match_slash && text.substr(t).find('/') != std::string_view::npos) return kAbortToStarStar;
                        return kMatch;
                    }
                    if (!match_slash && p_at(p) == '/') {
                        const auto slash = text.find('/', t);
                        if (slash == std::string_view::npos) return kAbortAll;
                        // The loop's increments step over both slashes.
                        t = slash;
                        break;
                    }
                    while (true) {
                        if (t >= text.size()) break;
                        // When an ordinary character follows the star, only places where it occurs
                        // can match, so the scan moves there before recursing. A single star's
                        // scan stops at a slash.
                        if (!is_glob_special(static_cast<char>(p_at(p)))) {
                            const unsigned char want = p_at(p);
                            while (t < text.size() && (match_slash || t_at(t) != '/')) {
                                if (t_at(t) == want) break;
                                ++t;
                            }
                            if (t >= text.size() || t_at(t) != want) return kNoMatch;
                        }
                        const int matched = run(p, t);
                        if (matched != kNoMatch) {
                            // Success and kAbortAll are passed straight up. Only a star that may
                            // cross slashes ignores kAbortToStarStar and tries the next position.
                            if (!match_slash || matched != kAbortToStarStar) return matched;
                        } else if (!match_slash && t_at(t) == '/') {
                            return kAbortToStarStar;
                        }
                        ++t;
                    }
                    return kAbortAll;
                }
                case '[': {
                    ++p;
                    p_ch = p_at(p);
                    if (p_ch == '^') p_ch = '!';
                    const bool negated = p_ch == '!';
                    if (negated) {
                        ++p;
                        p_ch = p_at(p);
                    }
                    unsigned char prev_ch = 0;
                    bool matched = false;
                    // The closing bracket is tested only at the end of a turn, so one that comes
                    // first is a member: "[]a]" accepts "]" or "a". A set that is never closed
                    // ends the match.
                    while (true) {
                        if (p >= pat.size()) return kAbortAll;
                        if (p_ch == '\\') {
                            ++p;
                            p_ch = p_at(p);
                            if (p >= pat.size()) return kAbortAll;
                            if (t_ch == p_ch) matched = true;
                        } else if (p_ch == '-' && prev_ch && p + 1 < pat.size() && p_at(p + 1) != ']') {
                            ++p;
                            p_ch = p_at(p);
                            if (p_ch == '\\') {
                                ++p;
                                p_ch = p_at(p);
                                if (p >= pat.size()) return kAbortAll;
                            }
                            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
                            p_ch = 0;  // a range cannot start another range
                        } else if (p_ch == '[' && p_at(p + 1) == ':') {
                            const std::size_t s = p + 2;
                            p = s;
                            while (p < pat.size() && p_at(p) != ']') ++p;
                            if (p >= pat.size()) return kAbortAll;
                            if (p < s + 1 || pat[p - 1] != ':') {
                                // No ":]": the "[" is an ordinary member.
                                p = s - 2;
                                p_ch = '[';
                                if (t_ch == p_ch) matched = true;
                            } else {
                                const std::string_view name = pat.substr(s, p - s - 1);
                                if (!known_class(name)) return kAbortAll;
                                if (class_matches(name, t_ch)) matched = true;
                                p_ch = 0;
                            }
                        } else if (t_ch == p_ch) {
                            matched = true;
                        }
                        prev_ch = p_ch;
                        ++p;
                        p_ch = p_at(p);
                        if (p < pat.size() && p_ch == ']') break;
                    }
                    // No set matches a slash, not even a negated one: "a[!b]c" does not match
                    // "a/c".
                    if (matched == negated || t_ch == '/') return kNoMatch;
                    continue;
                }
                default:
                    if (t_ch != p_ch) return kNoMatch;
                    continue;
            }
        }
        return t < text.size() ? kNoMatch : kMatch;
    }
};

}  // namespace

bool wildmatch_path(std::string_view pattern, std::string_view text) { return Wild{pattern, text}.run(0, 0) == kMatch; }

namespace {

// Trailing blanks are dropped unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
    // Start of the run of spaces that reaches the current position, or npos if there is none.
    // Spaces inside a name are forgotten at the next other character, so "a b  " becomes "a b".
    // Tabs are not trimmed.
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ') {
            if (last_space == std::string_view::npos) last_space = i;
        } else if (c == '\\') {
            // Steps over the escaped character, so that a space after a backslash never starts a
            // run: of two spaces after a backslash, the first stays and the second goes.
            ++i;
            if (i >= s.size()) return s;
            last_space = std::string_view::npos;
        } else {
            last_space = std::string_view::npos;
        }
    }
    return last_space == std::string_view::npos ? s : s.substr(0, last_space);
}

// "**/" twice in a row matches what it matches once: any number of folders. Git's matcher
// recurses once per repetition, so a line of thousands of them would cost a stack frame each.
std::string collapse_repeated_folder_wildcards(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto whole_at = [](std::string_view text, std::size_t i) {
        return text.substr(i, 3) == "**/" && (i == 0 || text[i - 1] == '/');
    };
    for (std::size_t i = 0; i < s.size();) {
        if (whole_at(s, i) && out.size() >= 3 && whole_at(out, out.size() - 3)) {
            i += 3;
            continue;
        }
        out += s[i++];
    }
    return out;
}

bool has_unescaped_wildcard(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '*' || s[i] == '?' || s[i] == '[') return true;
    }
    return false;
}

std::size_t wildcard_free_prefix(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (is_glob_special(s[i])) return i;
    return s.size();
}

}  // namespace

// Calls visit for each line that can hold a pattern, until it returns false. The views passed on
// point into text, so a visitor that keeps one must copy it.
void for_each_pattern_line(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The carriage return goes before the spaces are trimmed, or it would shield them: "foo "
        // with a CRLF ending still gives "foo".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        line = trim_trailing_spaces(line);
        if (!line.empty() && !visit(line)) return;
    }
}

void GitignoreRules::add_text(std::string_view text) {
    for_each_pattern_line(text, [this](std::string_view line) {
        add_line(line);
        return true;
    });
}

void GitignoreRules::add_line(std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    line = trim_trailing_spaces(line);
    Rule rule;
    if (!line.empty() && line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    if (line.empty()) return;
    // The trailing slash must go before the search for slashes below: "foo/" applies to folders of
    // that name at any depth, whereas "/foo/" and "a/foo" are tied to the full relative path.
    if (line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
        if (line.empty()) return;  // a lone "/" names nothing
    }
    // "!keep.txt" sets this, "!*.txt" does not. Once set, it stays set as more lines are added.
    if (rule.negated && !has_unescaped_wildcard(line)) plain_negation_ = true;
    rule.basename_only = line.find('/') == std::string_view::npos;
    if (!rule.basename_only && line.front() == '/') line.remove_prefix(1);
    rule.pattern = collapse_repeated_folder_wildcards(line);
    const std::size_t prefix = wildcard_free_prefix(rule.pattern);
    rule.literal_prefix = prefix;
    if (prefix == rule.pattern.size()) {
        rule.shape = Shape::Literal;
    } else if (rule.basename_only && rule.pattern.front() == '*' &&
               wildcard_free_prefix(std::string_view(rule.pattern).substr(1)) == rule.pattern.size() - 1) {
        rule.shape = Shape::Suffix;  // "*.log"
    }
    rules_.push_back(std::move(rule));
}

// Returns false and leaves the rules unchanged if the file cannot be read. Each rule owns its
// pattern, so the text may go once it is parsed.
bool GitignoreRules::add_file(const std::string& path) {
    auto text = read_whole_file(path, kIgnoreFileLimit);
    if (!text) return false;
    add_text(*text);
    return true;
}

bool GitignoreRules::add_file_at(int dir_fd, const std::string& relative) {
    // Non-blocking: a FIFO named like an ignore file must not hang the walk.
    const UniqueFd fd(open_below_without_links(dir_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return false;
    auto text = read_whole_open_file(fd.get(), kIgnoreFileLimit);
    if (!text) return false;
    add_text(*text);
    return true;
}

// Judges this one path without looking at its parent folders. rel_path is relative to the folder
// the rules apply to, with no slash at the front.
IgnoreMatch GitignoreRules::match(std::string_view rel_path, bool is_dir) const {
    if (rules_.empty()) return IgnoreMatch::None;
    const auto slash = rel_path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    // The last fitting rule wins: after "*.log" and then "!keep.log", "keep.log" is whitelisted
    // and "a.log" ignored.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        const Rule& r = *it;
        if (r.dir_only && !is_dir) continue;
        bool hit;
        const std::string_view subject = r.basename_only ? base : rel_path;
        switch (r.shape) {
            case Shape::Literal: hit = subject == r.pattern; break;
            case Shape::Suffix: hit = subject.ends_with(std::string_view(r.pattern).substr(1)); break;
            default:
                if (r.basename_only) {
                    hit = wildmatch_path(r.pattern, subject);
                } else {
                    // Like git, the wildcard-free lead is compared first and the rest is matched
                    // on its own (so "**" right after it counts as leading).
                    const std::size_t n = r.literal_prefix;
                    hit = subject.size() >= n && subject.compare(0, n, r.pattern, 0, n) == 0 &&
                          wildmatch_path(std::string_view(r.pattern).substr(n), subject.substr(n));
                }
        }
        if (hit) return r.negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

// Climbs from the path towards the top until some level has a verdict, so the nearest one decides.
// With the rule "build/", "build/out/a.o" and "build/out" give None, then "build" gives Ignore.
IgnoreMatch GitignoreRules::match_path_or_parents(std::string_view rel_path, bool is_dir) const {
    IgnoreMatch m = match(rel_path, is_dir);
    while (m == IgnoreMatch::None) {
        const auto slash = rel_path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) break;
        rel_path = rel_path.substr(0, slash);
        // Whatever is_dir says about the path itself, a parent is a folder, so folder-only rules
        // apply to it.
        m = match(rel_path, true);
    }
    return m;
}

}  // namespace lurvik::fs_ops
