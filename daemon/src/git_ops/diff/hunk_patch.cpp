/*
 * Turns the text of a one-file unified diff into a FilePatch and back, and works on that structure
 * in between. Parsing ties each file name in the headers to the path the caller gives, and body
 * lines are held without their line feed, a flag marking one that ends its file without it. A
 * parsed patch can be reversed, then placed on a target text, which rewrites its line numbers to
 * where its hunks really fit. The placed patch is either written out as text again or applied in
 * memory; applying does no searching, so placing has to come first when the numbers may be off. A
 * hunk can also be hashed to the same identity that the diff gives it.
 */
#include "git_ops/diff/hunk_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/text_utf8.h"
#include "git_ops/diff/git_hunks.h"

namespace lurvik {
namespace {

// Needed for writing only: the parser takes any line that begins with a backslash as this marker,
// whatever its wording.
constexpr std::string_view kNoNewline = "\\ No newline at end of file";

DaemonError invalid(std::string_view why) {
    return DaemonError::bad_request(fmt::format("invalid hunk patch: {}", why));
}

// Removes the feed alone. A carriage return before it stays, because in a hunk body it belongs to
// the file's content and must match the target byte for byte.
std::string_view without_line_end(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line;
}

// For header lines only, so that a patch sent with CRLF line ends still gives clean names and
// ranges.
std::string_view without_trailing_cr(std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Reads a C-style quoted path as git writes it ("a/\303\251 x\tz"); none when malformed.
std::optional<std::string> unquote(std::string_view s, std::size_t* consumed = nullptr) {
    if (!s.starts_with('"')) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            // One past the closing quote, so a caller can go on with what follows the name.
            if (consumed) *consumed = i + 1;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        const char e = s[i];
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '"':
            case '\\': out += e; break;
            default: {
                // An octal escape is exactly three digits, so two more characters must follow this
                // one. For \303 the value builds up as 3, 24, 195, which is the byte 0xC3.
                if (e < '0' || e > '7' || i + 2 >= s.size()) return std::nullopt;
                int v = 0;
                for (int k = 0; k < 3; ++k, ++i) {
                    if (s[i] < '0' || s[i] > '7') return std::nullopt;
                    v = v * 8 + (s[i] - '0');
                }
                // The digit loop leaves i one past the last digit and the outer loop adds one
                // more; without this step the character after the escape would be lost.
                --i;
                out += static_cast<char>(v);
            }
        }
    }
    // The text ran out before a closing quote, so this is not a quoted name.
    return std::nullopt;
}

// With blank_too a space is reason enough to quote. Bytes from 0x80 up are not, so UTF-8 names
// stay readable; the cast to unsigned is what keeps them from comparing as negative, and so below
// 0x20, where char is signed.
bool needs_quoting(std::string_view s, bool blank_too = true) {
    return std::any_of(s.begin(), s.end(), [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '"' || c == '\\' || (blank_too && c == ' ') || u < 0x20 || u == 0x7f;
    });
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: {
                const auto u = static_cast<unsigned char>(c);
                // Control characters without a short form here become three octal digits, which
                // unquote reads back: 0x01 gives \001 and 0x7f gives \177.
                if (u < 0x20 || u == 0x7f) out += fmt::format("\\{:03o}", u);
                else out += c;
            }
        }
    }
    return out + "\"";
}

std::string quote_if_needed(std::string_view s) { return needs_quoting(s) ? quoted(s) : std::string(s); }

// One side's name from a "---" or "+++" line. When dev_null is set the side does not exist and
// text is empty.
struct Label {
    bool dev_null = false;
    std::string text;  // unquoted, prefix kept
};

// The quoted form is tried first, so a quoted name is never cut at a tab nor taken for the null
// device. For a bare name the tab is cut before the comparison, so "/dev/null" followed by a time
// stamp is still recognised.
Label read_label(std::string_view rest) {
    rest = without_trailing_cr(rest);
    if (auto q = unquote(rest)) return {false, *q};
    // Non-git tools add a tab and a time stamp after the name.
    if (auto tab = rest.find('\t'); tab != std::string_view::npos) rest = rest.substr(0, tab);
    if (rest == "/dev/null") return {true, {}};
    return {false, std::string(rest)};
}

// The prefix is optional: for the path "src/x.c" both "a/src/x.c" and "src/x.c" match. The rest
// must be equal in full; a matching ending is not enough.
bool names_path(std::string_view label, std::string_view prefix, std::string_view path) {
    if (label.starts_with(prefix) && label.substr(prefix.size()) == path) return true;
    return label == path;
}

// The "diff --git" line must name `path` on both sides.
bool git_line_names_path(std::string_view rest, std::string_view path) {
    rest = without_trailing_cr(rest);
    // Compared whole first, because a bare path with blanks cannot be split: "a/my file b/my file"
    // would fall into four tokens below. The token loop serves quoted names and names without
    // prefixes.
    if (rest == fmt::format("a/{} b/{}", path, path)) return true;
    std::vector<std::string> tokens;
    while (!rest.empty()) {
        if (rest.starts_with('"')) {
            std::size_t used = 0;
            auto q = unquote(rest, &used);
            if (!q) return false;
            tokens.push_back(*q);
            rest.remove_prefix(used);
        } else {
            const auto sp = rest.find(' ');
            tokens.emplace_back(rest.substr(0, sp));
            rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
        }
        while (rest.starts_with(' ')) rest.remove_prefix(1);
    }
    return tokens.size() == 2 && names_path(tokens[0], "a/", path) && names_path(tokens[1], "b/", path);
}

// The whole of s must be digits that fit 32 bits: an empty string, a sign, a trailing character as
// in "12x" and an overflow all fail.
bool parse_number(std::string_view s, std::uint32_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// "12,3" or "12" (a count of one).
bool parse_range(std::string_view s, std::uint32_t& start, std::uint32_t& count) {
    const auto comma = s.find(',');
    if (comma == std::string_view::npos) {
        count = 1;
        return parse_number(s, start);
    }
    return parse_number(s.substr(0, comma), start) && parse_number(s.substr(comma + 1), count);
}

// Views into the header line, so they are valid only as long as the patch text is. For "@@ -10,3
// +12,4 @@ int f()" they are "10,3", "12,4" and " int f()", the tail keeping its leading blank.
struct HunkHeader {
    std::string_view old_range;  // without "-"
    std::string_view new_range;  // without "+"
    std::string_view tail;
};

// Splits "@@ -a,b +c,d @@tail" (line end removed); none when the shape is wrong.
std::optional<HunkHeader> split_hunk_header(std::string_view line) {
    if (!line.starts_with("@@ ")) return std::nullopt;
    const std::string_view after = line.substr(3);
    // The first match closes the ranges, so a later " @@" in the section heading stays part of the
    // tail.
    const auto close = after.find(" @@");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view ranges = after.substr(0, close);
    const auto blank = ranges.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view old_part = ranges.substr(0, blank);
    const std::string_view new_part = ranges.substr(blank + 1);
    if (old_part.empty() || !old_part.starts_with('-') || new_part.empty() || !new_part.starts_with('+'))
        return std::nullopt;
    return HunkHeader{old_part.substr(1), new_part.substr(1), after.substr(close + 3)};
}

bool starts_with_mode_line(std::string_view line) {
    return line.starts_with("new file mode ") || line.starts_with("deleted file mode ") ||
           line.starts_with("old mode ") || line.starts_with("new mode ");
}

// The line as lines_with_feeds would cut it from a file. A line flagged no_newline therefore
// equals only a last line that has no feed, and an unflagged one only a line that has it.
std::string preimage_line(const PatchLine& l) { return l.no_newline ? l.text : l.text + "\n"; }

}  // namespace

// The pieces are views into text, keep their feeds and joined together give text again: "a\nb"
// becomes "a\n" and "b". Empty text has no lines, and a final feed does not open an empty last
// line.
std::vector<std::string_view> lines_with_feeds(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// One pass over the lines, with the three flags recording which headers have been seen. Hunk
// bodies are consumed by the counts in their header rather than by looking at the lines, so a
// deleted line "-- x", which the patch shows as "--- x", is not mistaken for a file label.
Result<FilePatch> parse_single_file_patch(std::string_view text, std::string_view path) {
    const auto lines = lines_with_feeds(text);
    FilePatch patch;
    bool saw_git_line = false;
    bool saw_old_label = false;
    bool saw_new_label = false;
    const auto other_file = [&] {
        return DaemonError::bad_request(fmt::format("hunk patch must change only {}", path));
    };
    const auto file_started = [&] { return saw_git_line || saw_old_label || !patch.hunks.empty(); };

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = without_line_end(lines[i]);
        // A "diff --git" line is accepted only ahead of everything else about the file; a second
        // one, or one after labels or hunks, means another file.
        if (line.starts_with("diff --git ")) {
            if (file_started()) return unexpected(other_file());
            if (!git_line_names_path(line.substr(11), path)) return unexpected(other_file());
            saw_git_line = true;
        } else if (line.starts_with("--- ")) {
            if (saw_old_label || !patch.hunks.empty()) return unexpected(other_file());
            const Label l = read_label(line.substr(4));
            if (!l.dev_null && !names_path(l.text, "a/", path)) return unexpected(other_file());
            // The caller's path is stored, not the label's text, so prefixes and quoting end here.
            // A side left unset stands for /dev/null.
            if (!l.dev_null) patch.old_path = std::string(path);
            saw_old_label = true;
        } else if (line.starts_with("+++ ")) {
            if (!saw_old_label || saw_new_label) return unexpected(invalid("\"+++\" line without \"---\" line"));
            const Label l = read_label(line.substr(4));
            if (!l.dev_null && !names_path(l.text, "b/", path)) return unexpected(other_file());
            if (!l.dev_null) patch.new_path = std::string(path);
            if (!patch.old_path && !patch.new_path) return unexpected(invalid("both sides are /dev/null"));
            saw_new_label = true;
        } else if (starts_with_mode_line(line)) {
            if (!patch.hunks.empty()) return unexpected(other_file());
            patch.mode_lines.emplace_back(without_trailing_cr(line));
        } else if (line.starts_with("rename from") || line.starts_with("rename to") || line.starts_with("copy from") ||
                   line.starts_with("copy to")) {
            return unexpected(other_file());
        } else if (line.starts_with("GIT binary patch") || line.starts_with("Binary files ")) {
            return unexpected(invalid("binary patches are not supported"));
        } else if (line.starts_with("@@ ")) {
            // The new label is accepted only after the old one, so this one flag vouches for both.
            if (!saw_new_label) return unexpected(invalid("hunk without \"---\" and \"+++\" lines"));
            const auto header = split_hunk_header(without_trailing_cr(line));
            PatchHunk hunk;
            if (!header || !parse_range(header->old_range, hunk.old_start, hunk.old_lines) ||
                !parse_range(header->new_range, hunk.new_start, hunk.new_lines))
                return unexpected(invalid(fmt::format("malformed hunk header '{}'", without_trailing_cr(line))));
            hunk.tail = std::string(header->tail);
            std::uint32_t old_left = hunk.old_lines;
            std::uint32_t new_left = hunk.new_lines;
            // A context line uses up one of each count, a deletion one old and an addition one
            // new, and the body ends when both reach zero. For "-1,2 +1,3" that could be one
            // context line, one deletion and two additions.
            while (old_left > 0 || new_left > 0) {
                if (++i >= lines.size()) return unexpected(invalid("hunk body ends early"));
                const std::string_view body = without_line_end(lines[i]);
                // The marker qualifies the line before it and uses up no count. It can stand in
                // mid-body, for instance between the deleted and the added form of a file's last
                // line.
                if (body.starts_with('\\')) {
                    if (hunk.lines.empty()) return unexpected(invalid("end-of-file marker before any line"));
                    hunk.lines.back().no_newline = true;
                    continue;
                }
                // A wholly empty line is read as an empty context line, since the single blank
                // that should stand there is easily lost when trailing spaces are trimmed.
                const char marker = body.empty() ? ' ' : body[0];
                const std::string_view rest = body.empty() ? body : body.substr(1);
                if (marker == ' ' && old_left > 0 && new_left > 0) {
                    --old_left, --new_left;
                    hunk.lines.push_back({PatchLineKind::Context, std::string(rest), false});
                } else if (marker == '-' && old_left > 0) {
                    --old_left;
                    hunk.lines.push_back({PatchLineKind::Deletion, std::string(rest), false});
                } else if (marker == '+' && new_left > 0) {
                    --new_left;
                    hunk.lines.push_back({PatchLineKind::Addition, std::string(rest), false});
                } else {
                    return unexpected(
                        invalid(fmt::format("hunk body does not match its header '{}'", without_trailing_cr(line))));
                }
            }
            // A marker after the hunk's last line comes when both counts are already zero, so the
            // loop above has stopped before it and it has to be picked up here.
            if (i + 1 < lines.size() && lines[i + 1].starts_with('\\')) {
                ++i;
                if (hunk.lines.empty()) return unexpected(invalid("end-of-file marker before any line"));
                hunk.lines.back().no_newline = true;
            }
            patch.hunks.push_back(std::move(hunk));
        }
        // Anything else (index lines, similarity lines, a mail preamble) carries nothing we use.
    }
    if (!saw_git_line && !saw_old_label) return unexpected(invalid("no file header"));
    if (saw_old_label && !saw_new_label) return unexpected(invalid("\"---\" line without \"+++\" line"));
    // Without labels, a new file gets no old side and a deleted file no new side; a plain mode
    // change keeps both.
    if (!saw_old_label) {
        // A header-only patch (a mode change): the paths come from the "diff --git" line.
        const bool is_new = std::any_of(patch.mode_lines.begin(), patch.mode_lines.end(),
                                        [](const std::string& m) { return m.starts_with("new file mode"); });
        const bool is_deleted = std::any_of(patch.mode_lines.begin(), patch.mode_lines.end(),
                                            [](const std::string& m) { return m.starts_with("deleted file mode"); });
        if (!is_new) patch.old_path = std::string(path);
        if (!is_deleted) patch.new_path = std::string(path);
    }
    return patch;
}

// Names with blanks are quoted here, so that the two on the "diff --git" line can be told apart.
// Counts are always written, so a hunk read as "@@ -3 +3 @@" comes out as "@@ -3,1 +3,1 @@".
std::string format_patch(const FilePatch& patch, std::string_view path) {
    const std::string a = quote_if_needed(fmt::format("a/{}", path));
    const std::string b = quote_if_needed(fmt::format("b/{}", path));
    std::string out = fmt::format("diff --git {} {}\n", a, b);
    bool mode_change = false;
    bool index_line = false;
    for (const auto& m : patch.mode_lines) {
        out += m + "\n";
        mode_change = mode_change || m.starts_with("new mode ");
        index_line = index_line || m.starts_with("index ");
    }
    // git's reader wants an "index" line between a mode change and the file labels.
    if (mode_change && !index_line && !patch.hunks.empty()) out += "index 0000000..0000000\n";
    if (!patch.hunks.empty()) {
        out += "--- " + (patch.old_path ? a : std::string("/dev/null")) + "\n";
        out += "+++ " + (patch.new_path ? b : std::string("/dev/null")) + "\n";
    }
    for (const auto& h : patch.hunks) {
        out += fmt::format("@@ -{},{} +{},{} @@{}\n", h.old_start, h.old_lines, h.new_start, h.new_lines, h.tail);
        for (const auto& l : h.lines) {
            // The kind's own value is the marker character, so the enumerators of PatchLineKind
            // cannot be renumbered freely; hunk_hash relies on the same values.
            out += static_cast<char>(l.kind);
            out += l.text;
            out += '\n';
            if (l.no_newline) {
                out += kNoNewline;
                out += '\n';
            }
        }
    }
    return out;
}

// Looks at the header lines ahead of the first "@@" and at nothing after them, without parsing any
// hunk. Unlike parse_single_file_patch it does not ask for a header: text that names no file
// passes.
VoidResult check_patch_names(std::string_view text, std::string_view path) {
    const auto other_file = [&] {
        return unexpected(DaemonError::bad_request(fmt::format("hunk patch must change only {}", path)));
    };
    int git_lines = 0;
    for (const auto raw : lines_with_feeds(text)) {
        const std::string_view line = without_line_end(raw);
        if (line.starts_with("@@")) break;
        if (line.starts_with("diff --git ")) {
            if (++git_lines > 1 || !git_line_names_path(line.substr(11), path)) return other_file();
        } else if (line.starts_with("--- ") || line.starts_with("+++ ")) {
            const Label l = read_label(line.substr(4));
            if (!l.dev_null && !names_path(l.text, line.starts_with("-") ? "a/" : "b/", path)) return other_file();
        } else if (line.starts_with("rename from") || line.starts_with("rename to") || line.starts_with("copy from") ||
                   line.starts_with("copy to")) {
            return other_file();
        }
    }
    return Ok{};
}

// Takes the name with its "a/" or "b/" already in front. Blanks alone do not cause quoting here,
// unlike in format_patch: "a/my file" stays bare, while a tab, a quote or a backslash makes it
// quoted.
std::string header_name(std::string_view prefixed) {
    return needs_quoting(prefixed, /*blank_too=*/false) ? quoted(prefixed) : std::string(prefixed);
}

// Stops at the first hunk, so file content that happens to read "new file mode" does not count.
bool is_new_file_patch(std::string_view text) {
    for (const auto line : lines_with_feeds(text)) {
        if (line.starts_with("@@")) return false;
        if (line.starts_with("new file mode")) return true;
    }
    return false;
}

// Exchanges the two sides throughout, so a patch that creates a file becomes one that deletes it.
// The no_newline flag travels with its line.
FilePatch reversed_patch(const FilePatch& patch) {
    FilePatch r;
    r.old_path = patch.new_path;
    r.new_path = patch.old_path;
    for (const auto& m : patch.mode_lines) {
        static constexpr std::pair<std::string_view, std::string_view> swaps[] = {
            {"new file mode", "deleted file mode"},
            {"deleted file mode", "new file mode"},
            {"old mode", "new mode"},
            {"new mode", "old mode"},
        };
        std::string line = m;
        for (const auto& [from, to] : swaps) {
            // Tested against the untouched m and left at the first match; otherwise the next entry
            // would swap the line straight back.
            if (m.starts_with(from)) {
                line = std::string(to) + m.substr(from.size());
                break;
            }
        }
        r.mode_lines.push_back(std::move(line));
    }
    // "old mode" must come before "new mode".
    std::stable_sort(r.mode_lines.begin(), r.mode_lines.end(), [](const std::string& x, const std::string& y) {
        return x.starts_with("old mode") && y.starts_with("new mode");
    });
    for (const auto& h : patch.hunks) {
        PatchHunk rh;
        rh.old_start = h.new_start;
        rh.old_lines = h.new_lines;
        rh.new_start = h.old_start;
        rh.new_lines = h.old_lines;
        rh.tail = h.tail;
        for (const auto& l : h.lines) {
            PatchLine rl = l;
            if (l.kind == PatchLineKind::Addition) rl.kind = PatchLineKind::Deletion;
            else if (l.kind == PatchLineKind::Deletion) rl.kind = PatchLineKind::Addition;
            rh.lines.push_back(std::move(rl));
        }
        // Within each run of changed lines the removed ones come first, as diffs write them
        // (libgit2 refuses an added line without final newline followed by a removed one).
        for (auto it = rh.lines.begin(); it != rh.lines.end();) {
            if (it->kind == PatchLineKind::Context) {
                ++it;
                continue;
            }
            auto end =
                std::find_if(it, rh.lines.end(), [](const PatchLine& l) { return l.kind == PatchLineKind::Context; });
            // Stable, so lines of one kind keep their order. "-a", "+b" has become "+a", "-b" at
            // this point and ends as "-b", "+a".
            std::stable_partition(it, end, [](const PatchLine& l) { return l.kind == PatchLineKind::Deletion; });
            it = end;
        }
        r.hunks.push_back(std::move(rh));
    }
    return r;
}

// Gives the index, counted from 0, of the target line where the hunk's context and deleted lines
// all match exactly, or none. The hint only decides where the search begins; min_line keeps a hunk
// from landing on lines that an earlier one has taken.
std::optional<std::size_t> find_hunk_position(const std::vector<std::string_view>& target_lines, const PatchHunk& hunk,
                                              std::size_t hint, std::size_t min_line) {
    std::vector<std::string> pre;
    std::size_t leading = 0;
    std::size_t trailing = 0;
    bool changed = false;
    for (const auto& l : hunk.lines) {
        if (l.kind == PatchLineKind::Context) {
            if (!changed) ++leading;
            ++trailing;
        } else {
            changed = true;
            // Each changed line restarts the count, so what remains is the context after the last
            // change.
            trailing = 0;
        }
        if (l.kind != PatchLineKind::Addition) pre.push_back(preimage_line(l));
    }
    (void)leading;
    const std::size_t nr = target_lines.size();
    // Also keeps nr - pre.size() below from wrapping around.
    if (pre.size() > nr) return std::nullopt;
    // As `git apply`: a hunk starting at line 0 or 1 belongs at the start, one without
    // trailing context at the end.
    const bool match_beginning = hunk.old_start <= 1;
    // A hunk of additions alone has no lines to match and no trailing context, so it fits only at
    // the end of the target, and with old_start 0 or 1 only in an empty target.
    const bool match_end = trailing == 0;
    const auto fits = [&](std::size_t at) {
        if (at < min_line || at + pre.size() > nr) return false;
        if (match_beginning && at != 0) return false;
        if (match_end && at + pre.size() != nr) return false;
        for (std::size_t k = 0; k < pre.size(); ++k)
            if (target_lines[at + k] != pre[k]) return false;
        return true;
    };
    std::size_t line = hint;
    if (match_beginning) line = 0;
    else if (match_end) line = nr - pre.size();
    line = std::min(line, nr);
    if (fits(line)) return line;
    // Widens outwards from the start, later line first: from 10 it tries 11, 9, 12, 8. The nearest
    // match wins, and the later one on a tie. The test d <= line keeps the unsigned subtraction
    // from wrapping.
    for (std::size_t d = 1; d <= nr; ++d) {
        if (line + d <= nr && fits(line + d)) return line + d;
        if (d <= line && fits(line - d)) return line - d;
        if (line + d > nr && d > line) break;
    }
    return std::nullopt;
}

// Works hunk by hunk in order on a copy. If one hunk fits nowhere the patch is returned just as it
// came, not half placed, so the caller learns of the failure only when applying it.
FilePatch place_hunks(FilePatch patch, std::string_view target) {
    const auto lines = lines_with_feeds(target);
    FilePatch placed = patch;
    std::int64_t shift = 0;  // lines added minus removed by the hunks placed so far
    std::size_t min_line = 0;
    for (auto& h : placed.hunks) {
        // The search starts at the hunk's line in the target, as `git add -p`, `git reset -p` and
        // `git checkout -p` recount a hunk applied without the others: its line on the other side
        // counts the lines of hunks left out.
        const std::size_t hint = h.old_lines == 0 || h.old_start == 0 ? h.old_start : h.old_start - 1;
        const auto pos = find_hunk_position(lines, h, hint, min_line);
        if (!pos) return patch;
        const std::size_t pre_count = h.old_lines;
        // A hunk with no old lines names the line it follows, any other its first line counted
        // from 1. At index 5 that is 5 for a pure insertion and 6 otherwise; apply_placed undoes
        // the same rule.
        h.old_start = static_cast<std::uint32_t>(h.old_lines == 0 ? *pos : *pos + 1);
        // libgit2 applies each hunk at new_start - 1 of the text that the earlier hunks produced.
        h.new_start = static_cast<std::uint32_t>(static_cast<std::int64_t>(*pos) + shift + 1);
        min_line = *pos + pre_count;
        // Signed, since hunks can shrink the text. If the first hunk turns 3 lines into 5 at index
        // 9, shift becomes 2 and min_line 12; a second one at index 20 then gets old_start 21 and
        // new_start 23.
        shift += static_cast<std::int64_t>(h.new_lines) - static_cast<std::int64_t>(h.old_lines);
    }
    return placed;
}

// Goes by old_start and old_lines alone and trusts them: each context or deleted line must equal
// the target line at that spot, or the result is none. Lines between and after the hunks are
// copied unchanged.
std::optional<std::string> apply_placed(const FilePatch& placed, std::string_view target) {
    const auto lines = lines_with_feeds(target);
    std::string out;
    std::size_t next = 0;  // the first target line not yet copied
    for (const auto& h : placed.hunks) {
        const std::size_t at = h.old_lines == 0 || h.old_start == 0 ? h.old_start : h.old_start - 1;
        // Refuses hunks that overlap or are out of order, and one that starts beyond the end of
        // the target.
        if (at < next || at > lines.size()) return std::nullopt;
        for (; next < at; ++next) out += lines[next];
        for (const auto& l : h.lines) {
            if (l.kind == PatchLineKind::Addition) {
                out += preimage_line(l);
                continue;
            }
            if (next >= lines.size() || lines[next] != preimage_line(l)) return std::nullopt;
            if (l.kind == PatchLineKind::Context) out += lines[next];
            ++next;
        }
    }
    for (; next < lines.size(); ++next) out += lines[next];
    return out;
}

// Line numbers, context and the no_newline flag do not enter the hash, so a hunk keeps its
// identity when text above it moves it.
std::string hunk_hash(std::string_view path, const PatchHunk& hunk) {
    // The same identity the diff gives its hunks.
    HunkIdentity identity(path);
    for (const auto& l : hunk.lines) {
        if (l.kind == PatchLineKind::Context) continue;
        // Carriage returns are dropped after the conversion, so a changed line hashes the same in
        // a CRLF file as in one with plain feeds.
        std::string text = lossy_utf8(l.text);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        identity.add_changed_line(static_cast<char>(l.kind), text);
    }
    return identity.hash();
}

}  // namespace lurvik
