// The hunks of a file diff: cut from libgit2's patches, named by their content hash.
#include "git_ops/diff/git_hunks.h"

#include "git_ops/diff/delta_entries.h"

#include <fmt/format.h>

#include "base/disk_hash.h"
#include "base/text_units.h"
#include "base/text_utf8.h"
#include "git_ops/diff/hunk_patch.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/submodule_ignore.h"

namespace lurvik {

using proto::git::DiffHunk;
using proto::git::DiffLine;
using proto::git::DiffLineKind;

namespace {

std::string lossy(const char* p, std::size_t n) { return lossy_utf8(std::string_view(p, n)); }

std::string trim_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// libgit2 gives -1 for the side a line is not on: an added line has no old number, a deleted one
// no new number.
std::optional<std::uint32_t> lineno(int n) {
    if (n < 0) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// ------------------------------------------------------------------ hunks

namespace {

// Lines are handed to the hash in pieces of about this size: fewer calls than one per line.
constexpr std::size_t kIdentityPiece = 64 * 1024;

}  // namespace

// The hash covers the path, a line feed, then each changed line as marker, text and line feed. In
// file f, b changed to B is hashed as "f\n-b\n+B\n". Line numbers are not part of it, so a hunk
// keeps its hash when lines above it are added or removed.
HunkIdentity::HunkIdentity(std::string_view path) {
    sha_.update(path);
    sha_.update("\n");
}

// Where the pieces are cut does not change the result, since a running hash sees only the joined
// bytes. `text` must come without its line ending: one is added here.
void HunkIdentity::add_changed_line(char marker, std::string_view text) {
    pending_ += marker;
    pending_ += text;
    pending_ += '\n';
    if (pending_.size() >= kIdentityPiece) {
        sha_.update(pending_);
        pending_.clear();
    }
}

// To be called after the hunk's last changed line. What is still pending goes in first; without
// that, a hunk smaller than one piece would be hashed by its path alone.
std::string HunkIdentity::hash() {
    sha_.update(pending_);
    pending_.clear();
    return sha_.hex();
}

// Hashes the same bytes as HunkIdentity, but in one go. For that, `body` must hold each changed
// line as marker, text and line feed, with the context lines left out.
std::string compute_hunk_hash(std::string_view path, std::string_view body) {
    std::string bytes;
    bytes.reserve(path.size() + 1 + body.size());
    bytes.append(path);
    bytes += '\n';
    bytes.append(body);
    return sha256_hex(bytes);
}

// Binary bytes are dropped, so the text is empty and only the flag tells such a file from an empty
// one.
std::pair<std::string, bool> bytes_to_text(std::string_view bytes) {
    if (looks_binary(bytes)) return {std::string(), true};
    return {std::string(bytes), false};
}

namespace {

bool delta_is_binary(const git_diff_delta* d) { return (d->flags & GIT_DIFF_FLAG_BINARY) != 0; }

// The patch of delta `index` when it is text; none when it is binary, or when a FIFO, a socket or
// a device stands where a tracked file was (git cannot read it, so no lines).
Result<std::optional<DeltaPatch>> text_patch(git_diff* diff, std::size_t index, const DiffNewSide& new_source) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta_is_binary(delta) ||
        (new_source.working_tree_of && special_entry_in_workdir(new_source.working_tree_of, delta)))
        return std::optional<DeltaPatch>();
    auto patch = delta_patch(diff, index, new_source);
    if (!patch) return unexpected(std::move(patch).error());
    // Loading the contents is what tells libgit2 a file is binary.
    if (patch->get() == nullptr || delta_is_binary(git_patch_get_delta(patch->get())))
        return std::optional<DeltaPatch>();
    // Moved out whole, because the patch's lines may point into bytes that the DeltaPatch owns: it
    // has to outlive every line read from it.
    return std::optional<DeltaPatch>(std::move(*patch));
}

// The marker a line of a hunk shows (' ', '+', '-'), '\\' for a note that the file ends
// without a line feed, none for lines a hunk does not show.
std::optional<char> line_marker(char origin) {
    switch (origin) {
        case GIT_DIFF_LINE_CONTEXT: return ' ';
        case GIT_DIFF_LINE_ADDITION: return '+';
        case GIT_DIFF_LINE_DELETION: return '-';
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL: return '\\';
        default: return std::nullopt;
    }
}

// A line's text as a hunk shows it: invalid UTF-8 replaced, without its line ending. Copied
// into `scratch` only when it had to be changed.
std::string_view line_text(std::string_view text, std::string& scratch) {
    // The result points into the caller's bytes or into `scratch`, so it holds only until the next
    // call with the same scratch. As the carriage return goes too, a line changed from "a\r\n" to
    // "a\n" shows as -a and +a.
    if (!is_valid_utf8(text)) {
        scratch = lossy_utf8(text);
        text = scratch;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Turns each hunk of the delta into a DiffHunk whose patch_text stands alone: file header, hunk
// header, then its lines. `path` goes into the hash, while `shown` only changes the names in the
// header and the id, so a hunk has the same hash whichever name it is shown by. On an error, the
// hunks appended so far stay in `out`.
VoidResult append_delta_hunks(git_diff* diff, std::size_t index, std::string_view path, const ReviewedSet& reviewed,
                              const DiffNewSide& new_source, ExtractedHunks& out, std::string_view shown) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    // Set before the contents are looked at, so a renamed binary file still gives its old name.
    if (delta->status == GIT_DELTA_RENAMED) out.old_path = decode_delta_path(delta->old_file.path);
    auto patch = text_patch(diff, index, new_source);
    if (!patch) return unexpected(std::move(patch).error());
    if (!*patch) {
        out.is_binary = true;
        return Ok{};
    }
    git_patch* raw_patch = (*patch)->get();

    const std::string requested(shown.empty() ? path : shown);
    // A side the delta names otherwise (a rename's other end) is named from the same folder.
    const std::string_view folder =
        path.ends_with(requested) ? path.substr(0, path.size() - requested.size()) : std::string_view();
    // With path "sub/a.txt" shown as "a.txt", the folder is "sub/": an old name "sub/b.txt" is
    // written "b.txt", while "x/b.txt" lies outside and stays whole. If the path does not end in
    // the shown name, the folder is empty and other names stay whole. A side without a name takes
    // the shown one.
    const auto named = [&](const std::optional<std::string>& side) {
        if (!side || *side == path) return requested;
        return side->starts_with(folder) ? side->substr(folder.size()) : *side;
    };
    const auto a = [](std::string_view name) { return header_name(fmt::format("a/{}", name)); };
    const auto b = [](std::string_view name) { return header_name(fmt::format("b/{}", name)); };
    std::string file_header = fmt::format("diff --git {} {}\n", a(requested), b(requested));
    // An untracked file is written as an added one: /dev/null as its old side is what makes the
    // patch create the file.
    const bool added = delta->status == GIT_DELTA_ADDED || delta->status == GIT_DELTA_UNTRACKED;
    const bool deleted = delta->status == GIT_DELTA_DELETED;
    if (added) file_header += "new file mode 100644\n";
    else if (deleted) file_header += "deleted file mode 100644\n";
    const auto old_side = decode_delta_path(delta->old_file.path);
    const auto new_side = decode_delta_path(delta->new_file.path);
    file_header += added ? std::string("--- /dev/null\n") : fmt::format("--- {}\n", a(named(old_side)));
    file_header += deleted ? std::string("+++ /dev/null\n") : fmt::format("+++ {}\n", b(named(new_side)));

    // A submodule's commit checked out in the working tree, marked dirty as git marks it.
    const bool submodule_side = new_source.working_tree_of != nullptr && delta->new_file.mode == GIT_FILEMODE_COMMIT;
    // One buffer serves all lines. That works because each line's text is copied into patch_text,
    // the hash and `lines` before the next one is read.
    std::string scratch;
    const std::size_t num_hunks = git_patch_num_hunks(raw_patch);
    for (std::size_t h = 0; h < num_hunks; ++h) {
        const git_diff_hunk* gh = nullptr;
        std::size_t num_lines = 0;
        if (git_patch_get_hunk(&gh, &num_lines, raw_patch, h) != 0) return unexpected(from_git_error());
        DiffHunk hunk;
        hunk.header = trim_line_end(lossy(gh->header, gh->header_len));
        hunk.old_start = static_cast<std::uint32_t>(gh->old_start);
        hunk.old_lines = static_cast<std::uint32_t>(gh->old_lines);
        hunk.new_start = static_cast<std::uint32_t>(gh->new_start);
        hunk.new_lines = static_cast<std::uint32_t>(gh->new_lines);
        hunk.patch_text = file_header;
        hunk.patch_text += hunk.header;
        hunk.patch_text += '\n';
        const int line_count = git_patch_num_lines_in_hunk(raw_patch, h);
        if (line_count < 0) return unexpected(from_git_error());
        HunkIdentity identity(path);
        hunk.lines.reserve(static_cast<std::size_t>(line_count));
        for (int l = 0; l < line_count; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, raw_patch, h, static_cast<std::size_t>(l)) != 0)
                return unexpected(from_git_error());
            const auto marker = line_marker(line->origin);
            if (!marker) continue;
            // The note belongs in the patch, which would otherwise give the file a final line feed
            // it lacks. It is no line of the file, so it enters neither `lines` nor the hash.
            if (*marker == '\\') {
                hunk.patch_text += "\\ No newline at end of file\n";
                continue;
            }
            std::string_view content = line_text({line->content, line->content_len}, scratch);
            // Has to come before the text is hashed, here as in tally_delta_hunks, or the two
            // would give the same hunk different hashes.
            if (submodule_side) content = submodule_line_as_git_writes(new_source.working_tree_of, delta, content);
            hunk.patch_text += *marker;
            hunk.patch_text += content;
            hunk.patch_text += '\n';
            DiffLineKind kind = DiffLineKind::Context;
            // Context lines are shown but not hashed: a hunk that differs in its context alone has
            // the same hash and keeps its reviewed mark.
            if (*marker != ' ') {
                identity.add_changed_line(*marker, content);
                if (*marker == '+') {
                    kind = DiffLineKind::Addition;
                    ++hunk.additions;
                } else {
                    kind = DiffLineKind::Deletion;
                    ++hunk.deletions;
                }
            }
            hunk.lines.push_back(
                DiffLine{kind, lineno(line->old_lineno), lineno(line->new_lineno), std::string(content)});
        }
        hunk.hunk_hash = identity.hash();
        hunk.reviewed = reviewed.contains(hunk.hunk_hash);
        // Two hunks of a file with the same changed lines share a hash, and with it the reviewed
        // mark. The position in front keeps their ids apart, as in f.txt#0 and f.txt#1.
        hunk.id = fmt::format("{}#{}:{}", requested, h, hunk.hunk_hash);
        out.hunks.push_back(std::move(hunk));
    }
    return Ok{};
}

// Gives counts and hashes without building patch text or line lists. A hunk is to have the hash
// append_delta_hunks gives it, so both feed HunkIdentity the same path, markers and line_text; a
// change to one of them has to be made in the other.
VoidResult tally_delta_hunks(git_diff* diff, std::size_t index, std::string_view path, const DiffNewSide& new_source,
                             TalliedHunks& out) {
    if (delta_is_binary(git_diff_get_delta(diff, index))) {
        out.is_binary = true;
        return Ok{};
    }
    // A file new in full is one hunk of every line added: counted here rather than diffed.
    auto added = added_file(diff, index, new_source);
    if (!added) return unexpected(std::move(added).error());
    if (*added) {
        if ((*added)->binary) {
            out.is_binary = true;
            return Ok{};
        }
        // A new file without bytes has no hunk, so no tally is added for it.
        if ((*added)->bytes.empty()) return Ok{};
        HunkIdentity identity(path);
        HunkTally tally;
        std::string scratch;
        // The walk returns the number of lines, which is the number of additions: "x\ny" hashes +x
        // and +y and gives 2.
        tally.additions = for_each_patch_line(
            (*added)->bytes, [&](std::string_view line) { identity.add_changed_line('+', line_text(line, scratch)); });
        tally.hunk_hash = identity.hash();
        out.hunks.push_back(std::move(tally));
        return Ok{};
    }
    auto patch = text_patch(diff, index, new_source);
    if (!patch) return unexpected(std::move(patch).error());
    if (!*patch) {
        out.is_binary = true;
        return Ok{};
    }
    git_patch* raw_patch = (*patch)->get();
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    const bool same_commit = same_commit_submodule(delta);
    const bool submodule_side = new_source.working_tree_of != nullptr && delta->new_file.mode == GIT_FILEMODE_COMMIT;
    std::string scratch;
    const std::size_t num_hunks = git_patch_num_hunks(raw_patch);
    for (std::size_t h = 0; h < num_hunks; ++h) {
        const int line_count = git_patch_num_lines_in_hunk(raw_patch, h);
        if (line_count < 0) return unexpected(from_git_error());
        HunkIdentity identity(path);
        HunkTally tally;
        for (int l = 0; l < line_count; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, raw_patch, h, static_cast<std::size_t>(l)) != 0)
                return unexpected(from_git_error());
            // The notes about a missing final line feed have origins of their own, so they are
            // passed over together with the context lines.
            if (line->origin != GIT_DIFF_LINE_ADDITION && line->origin != GIT_DIFF_LINE_DELETION) continue;
            const bool addition = line->origin == GIT_DIFF_LINE_ADDITION;
            std::string_view content = line_text({line->content, line->content_len}, scratch);
            if (submodule_side) content = submodule_line_as_git_writes(new_source.working_tree_of, delta, content);
            identity.add_changed_line(addition ? '+' : '-', content);
            ++(addition ? tally.additions : tally.deletions);
        }
        tally.hunk_hash = identity.hash();
        // Cleared only after hashing: the hunk counts no lines but keeps the hash it is shown
        // with.
        if (same_commit) tally.additions = tally.deletions = 0;
        out.hunks.push_back(std::move(tally));
    }
    return Ok{};
}

Result<ExtractedHunks> extract_hunks_from_diff(git_diff* diff, std::string_view path, const ReviewedSet& reviewed,
                                               const DiffNewSide& new_source, std::string_view shown) {
    ExtractedHunks out;
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const auto new_side = decode_delta_path(delta->new_file.path);
        const auto old_side = decode_delta_path(delta->old_file.path);
        // Either side may match, so a renamed file is found by its old name as well as by its new
        // one. If several deltas match, their hunks are gathered in one result.
        if (new_side != path && old_side != path) continue;
        if (auto r = append_delta_hunks(diff, i, path, reviewed, new_source, out, shown); !r)
            return unexpected(std::move(r).error());
        // One binary delta marks the whole file binary, so the deltas after it are not read.
        if (out.is_binary) break;
    }
    return out;
}

namespace {

// The lines of a text new in full, as its one hunk shows them: split at line feeds, a
// carriage return before one dropped, no empty line after a final line feed.
template <class Visit>
void for_each_new_line(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Only a carriage return right before a line feed is part of the line ending: "x\r\ny\r"
        // gives "x" and "y\r".
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        visit(line);
        // Without this stop, npos + 1 would wrap to 0 and the walk would start again from the
        // first line.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

}  // namespace

// Builds the one hunk of a text new in full straight from the text, with no git_diff needed. Empty
// text gives no hunk.
std::vector<DiffHunk> synthesize_untracked_hunk(std::string_view path, std::string_view text,
                                                const ReviewedSet& reviewed, std::string_view shown) {
    if (text.empty()) return {};
    const std::string_view named = shown.empty() ? path : shown;
    std::vector<std::string_view> lines;
    // The lines are gathered first because the header, which comes before them, states how many
    // there are: "a\nb" gives "@@ -0,0 +1,2 @@". They are views into `text`, copied as the hunk is
    // filled.
    for_each_new_line(text, [&](std::string_view line) { lines.push_back(line); });
    const std::size_t n = lines.size();
    DiffHunk hunk;
    hunk.header = fmt::format("@@ -0,0 +1,{} @@", n);
    hunk.old_start = 0;
    hunk.old_lines = 0;
    hunk.new_start = 1;
    hunk.new_lines = static_cast<std::uint32_t>(n);
    hunk.additions = n;
    hunk.patch_text =
        fmt::format("diff --git {0} {1}\nnew file mode 100644\n--- /dev/null\n+++ {1}\n{2}\n",
                    header_name(fmt::format("a/{}", named)), header_name(fmt::format("b/{}", named)), hunk.header);
    // The hash takes `path`, not the shown name, so that it agrees with tally_untracked_text,
    // which knows no other name.
    HunkIdentity identity(path);
    for (std::size_t i = 0; i < n; ++i) {
        hunk.patch_text += '+';
        hunk.patch_text += lines[i];
        hunk.patch_text += '\n';
        identity.add_changed_line('+', lines[i]);
        hunk.lines.push_back(
            DiffLine{DiffLineKind::Addition, std::nullopt, static_cast<std::uint32_t>(i + 1), std::string(lines[i])});
    }
    // For "a\nb" the patch ends in +b and this note; the hash leaves the note out, as
    // append_delta_hunks does.
    if (!text.ends_with('\n')) hunk.patch_text += "\\ No newline at end of file\n";
    hunk.hunk_hash = identity.hash();
    hunk.reviewed = reviewed.contains(hunk.hunk_hash);
    hunk.id = fmt::format("{}#0:{}", named, hunk.hunk_hash);
    std::vector<DiffHunk> out;
    out.push_back(std::move(hunk));
    return out;
}

// Walks and hashes the lines just as synthesize_untracked_hunk does, so the tally has the hash of
// the hunk shown, but keeps no line. Empty text gives none rather than a tally of 0, as there is
// no hunk to count.
std::optional<HunkTally> tally_untracked_text(std::string_view path, std::string_view text) {
    if (text.empty()) return std::nullopt;
    HunkIdentity identity(path);
    HunkTally tally;
    for_each_new_line(text, [&](std::string_view line) {
        identity.add_changed_line('+', line);
        ++tally.additions;
    });
    tally.hunk_hash = identity.hash();
    return tally;
}

}  // namespace lurvik
