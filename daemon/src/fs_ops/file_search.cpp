#include "fs_ops/file_search.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <semaphore>
#include <thread>

#include "base/text_units.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/workspace_walk.h"

namespace lurvik::fs_ops {

namespace {

constexpr std::size_t kLongLine = 300;
constexpr std::size_t kWindowBefore = 80;
constexpr std::size_t kWindowAfter = 180;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// What the searches running at once hold is bounded by their number: each holds its two programs
// (kMatcherMemory each, the engine's own default) and up to 8 readers' file buffers. A search
// already keeps every core busy, so more of them at once would only share the same processors;
// one beyond waits for a slot before it compiles anything.
constexpr std::ptrdiff_t kConcurrentSearches = 2;
constexpr int kMatcherMemory = 8 << 20;

std::counting_semaphore<kConcurrentSearches>& search_slots() {
    static std::counting_semaphore<kConcurrentSearches> slots(kConcurrentSearches);
    return slots;
}

class SearchSlot {
public:
    SearchSlot() { search_slots().acquire(); }
    ~SearchSlot() { search_slots().release(); }
    SearchSlot(const SearchSlot&) = delete;
    SearchSlot& operator=(const SearchSlot&) = delete;
};

// Unicode members of the Perl classes, written as class items.
constexpr std::string_view kWordItems = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kSpaceItems = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

std::size_t copy_escape(std::string_view p, std::size_t i, std::string& out) {
    // p[i] == '\\'; copies the escape whole ("\x{...}", "\p{...}", "\pL", or two bytes).
    std::size_t end = std::min(i + 2, p.size());
    if (i + 1 < p.size()) {
        const char c = p[i + 1];
        if ((c == 'x' || c == 'p' || c == 'P') && i + 2 < p.size() && p[i + 2] == '{') {
            const auto close = p.find('}', i + 3);
            end = close == std::string_view::npos ? p.size() : close + 1;
        } else if ((c == 'p' || c == 'P') && i + 2 < p.size()) {
            end = i + 3;
        } else if (c == 'x' && i + 3 < p.size()) {
            end = i + 4;
        }
    }
    out.append(p.substr(i, end - i));
    return end;
}

// Literal bytes with the engine's multi-line flag set for whole-buffer scans; any other inline
// flag group (which could turn multi-line off) or a text anchor means per-line matching.
bool needs_line_by_line(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (pattern[i + 1] == 'A' || pattern[i + 1] == 'z') return true;
            ++i;
        } else if (pattern[i] == '(' && pattern[i + 1] == '?') {
            const char n = i + 2 < pattern.size() ? pattern[i + 2] : '\0';
            if (n != ':' && n != 'P' && n != '<') return true;
        }
    }
    return false;
}

struct Matcher {
    std::unique_ptr<RE2> line_re;  // the pattern as given, matched against one line
    std::unique_ptr<RE2> buf_re;   // multi-line, never matching "\n": scans a whole file
};

void add_match(proto::fs::SearchFileResult& file, std::string_view line, std::size_t line_no, std::size_t start,
               std::size_t end) {
    proto::fs::SearchMatch m;
    m.line_number = static_cast<std::uint32_t>(line_no);
    m.column = static_cast<std::uint32_t>(char_count(line.substr(0, start)) + 1);
    if (line.size() <= kLongLine) {
        m.line_text.assign(line);
        m.match_start = utf16_length(line.substr(0, start));
        m.match_end = m.match_start + utf16_length(line.substr(start, end - start));
    } else {
        auto is_cont = [&](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
        std::size_t ws = start >= kWindowBefore ? start - kWindowBefore : 0;
        while (ws > 0 && is_cont(ws)) --ws;
        std::size_t we = std::min(end + kWindowAfter, line.size());
        while (we < line.size() && is_cont(we)) ++we;
        std::size_t lead = 0;
        if (ws > 0) {
            m.line_text.append(kEllipsis);
            lead = 1;
        }
        m.line_text.append(line.substr(ws, we - ws));
        if (we < line.size()) m.line_text.append(kEllipsis);
        m.match_start = lead + utf16_length(line.substr(ws, start - ws));
        m.match_end = m.match_start + utf16_length(line.substr(start, end - start));
    }
    file.matches.push_back(std::move(m));
}

// Scans one file's text; returns the number of matches added (stops at `budget`).
std::size_t search_text(const Matcher& matcher, bool line_by_line, std::string_view text,
                        proto::fs::SearchFileResult& file, std::size_t budget) {
    std::size_t found = 0;
    if (!line_by_line && text.find('\r') != std::string_view::npos) line_by_line = true;
    if (line_by_line) {
        std::size_t pos = 0, line_no = 0;
        while (pos < text.size() && found < budget) {
            auto nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view line = text.substr(pos, nl - pos);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++line_no;
            re2::StringPiece hit;
            if (matcher.line_re->Match(line, 0, line.size(), RE2::UNANCHORED, &hit, 1)) {
                const auto s = static_cast<std::size_t>(hit.data() - line.data());
                add_match(file, line, line_no, s, s + hit.size());
                ++found;
            }
            pos = nl + 1;
        }
        return found;
    }
    // Whole-buffer scan: the match never spans lines, and the leftmost match from a line start is
    // that line's leftmost match, so lines without a hit cost nothing.
    std::size_t pos = 0, line_no = 1, counted_to = 0;
    while (pos < text.size() && found < budget) {
        re2::StringPiece hit;
        if (!matcher.buf_re->Match(text, pos, text.size(), RE2::UNANCHORED, &hit, 1)) break;
        const auto s = static_cast<std::size_t>(hit.data() - text.data());
        if (s >= text.size()) break;  // only the end after a final line feed, which starts no line
        line_no += static_cast<std::size_t>(std::count(text.begin() + counted_to, text.begin() + s, '\n'));
        counted_to = s;
        const auto prev_nl = s == 0 ? std::string_view::npos : text.rfind('\n', s - 1);
        const std::size_t line_start = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
        auto nl = text.find('\n', s);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = text.substr(line_start, nl - line_start);
        add_match(file, line, line_no, s - line_start, s - line_start + hit.size());
        ++found;
        pos = nl + 1;
        line_no += 1;
        counted_to = std::min(pos, text.size());
    }
    return found;
}

// Opens the file below the root with no link followed on the way, so a folder swapped for a
// link since the walk listed it leads nowhere.
bool read_candidate(int root_fd, const std::string& raw, std::string& buf) {
    const int fd = open_below_without_links(root_fd, raw, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kSearchMaxFileBytes) {
        ::close(fd);
        return false;
    }
    // Room for one byte more than the size tells a file that grew since the check; the capacity
    // is kept between files, so this does not allocate for every file.
    buf.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == buf.size()) {
            if (got > kSearchMaxFileBytes) break;
            buf.resize(std::min<std::size_t>(buf.size() * 2, kSearchMaxFileBytes + 1));
        }
    }
    ::close(fd);
    if (got > kSearchMaxFileBytes) return false;
    buf.resize(got);
    return true;
}

}  // namespace

std::string widen_perl_classes(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            if (e == 'Q') {
                // Quoted text up to "\E" is copied as it is.
                const auto q = p.find("\\E", i + 2);
                const std::size_t end = q == std::string_view::npos ? p.size() : q + 2;
                out.append(p.substr(i, end - i));
                i = end;
                continue;
            }
            std::string_view items;
            bool negated = false;
            switch (e) {
                case 'd': items = "\\p{Nd}"; break;
                case 'D': items = "\\P{Nd}"; break;
                case 'w': items = kWordItems; break;
                case 'W':
                    items = kWordItems;
                    negated = true;
                    break;
                case 's': items = kSpaceItems; break;
                case 'S':
                    items = kSpaceItems;
                    negated = true;
                    break;
                default: break;
            }
            if (items.empty() || (in_class && negated)) {
                // Inside a class a negated set cannot be widened; it keeps the engine's meaning.
                i = copy_escape(p, i, out);
                continue;
            }
            if (in_class || e == 'd' || e == 'D') {
                out.append(items);
            } else {
                out += negated ? "[^" : "[";
                out.append(items);
                out += ']';
            }
            i += 2;
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            ++i;
            if (i < p.size() && p[i] == '^') out += p[i++];
            if (i < p.size() && p[i] == ']') out += p[i++];  // a leading "]" is a member
            continue;
        }
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const auto close = p.find(":]", i + 2);
            const std::size_t end = close == std::string_view::npos ? i + 1 : close + 2;
            out.append(p.substr(i, end - i));
            i = end;
            continue;
        }
        if (in_class && c == ']') in_class = false;
        out += c;
        ++i;
    }
    return out;
}

Result<WorkspaceSearch> search_workspace(const std::filesystem::path& root, const proto::fs::SearchReq& req,
                                         const Environment& environment) {
    if (req.query.size() > kSearchMaxQueryBytes)
        return unexpected(DaemonError::bad_request(
            fmt::format("search query too long: {} bytes, at most {}", req.query.size(), kSearchMaxQueryBytes)));
    proto::fs::SearchResp resp;
    resp.query = req.query;
    const bool blank = trim_white_space(req.query).empty();
    if (blank) return WorkspaceSearch{std::move(resp)};
    const SearchSlot running;

    const std::string pattern = req.is_regex ? widen_perl_classes(req.query) : RE2::QuoteMeta(req.query);
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(req.case_sensitive);
    opts.set_max_mem(kMatcherMemory);
    Matcher matcher;
    matcher.line_re = std::make_unique<RE2>(pattern, opts);
    if (!matcher.line_re->ok())
        return unexpected(DaemonError::bad_request(fmt::format("invalid search regex: {}", matcher.line_re->error())));
    const bool line_by_line = req.is_regex && needs_line_by_line(req.query);
    if (!line_by_line) {
        RE2::Options buf_opts = opts;
        buf_opts.set_never_nl(true);
        matcher.buf_re = std::make_unique<RE2>("(?m)" + pattern, buf_opts);
        if (!matcher.buf_re->ok()) return unexpected(DaemonError::internal(matcher.buf_re->error()));
    }

    const std::uint64_t limit = req.max_results == 0 ? 1 : std::min<std::uint64_t>(req.max_results, kSearchMaxResults);
    WalkOptions walk;
    walk.include_hidden = req.include_hidden;
    walk.git_ignores = !req.include_hidden;
    // One file past the limit tells whether every file was a candidate.
    walk.max_files = kSearchMaxFiles + 1;
    auto candidates = walk_workspace_files(root, walk, environment);
    const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) candidates.clear();
    const bool candidates_truncated = candidates.size() > kSearchMaxFiles;
    if (candidates_truncated) candidates.resize(kSearchMaxFiles);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const WalkedFile& a, const WalkedFile& b) { return a.rel < b.rel; });

    // Files are read and matched by a few workers; their results are taken in candidate order
    // until the limit is reached, which stops the workers.
    struct Slot {
        std::atomic<bool> done{false};
        proto::fs::SearchFileResult file;
    };
    std::vector<Slot> slots(candidates.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        std::string buf;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= candidates.size()) break;
            Slot& slot = slots[i];
            if (read_candidate(root_fd.get(), candidates[i].raw, buf) && !looks_binary(buf))
                search_text(matcher, line_by_line, buf, slot.file, static_cast<std::size_t>(limit));
            slot.done.store(true, std::memory_order_release);
            slot.done.notify_one();
        }
    };
    const std::size_t workers =
        candidates.size() < 64 ? 0 : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    for (std::size_t i = 0; i < candidates.size() && resp.total_matches < limit; ++i) {
        Slot& slot = slots[i];
        if (workers == 0) {
            std::string buf;
            if (read_candidate(root_fd.get(), candidates[i].raw, buf) && !looks_binary(buf))
                search_text(matcher, line_by_line, buf, slot.file,
                            static_cast<std::size_t>(limit - resp.total_matches));
        } else {
            slot.done.wait(false, std::memory_order_acquire);
        }
        auto& matches = slot.file.matches;
        if (matches.empty()) continue;
        const std::uint64_t room = limit - resp.total_matches;
        if (matches.size() > room) matches.resize(static_cast<std::size_t>(room));
        resp.total_matches += matches.size();
        slot.file.path = candidates[i].rel;
        resp.files.push_back(std::move(slot.file));
    }
    stop = true;
    for (auto& t : threads) t.join();
    resp.truncated = resp.total_matches >= limit;
    return WorkspaceSearch{std::move(resp), candidates_truncated};
}

}  // namespace lurvik::fs_ops
