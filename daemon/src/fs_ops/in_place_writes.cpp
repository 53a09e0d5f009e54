#include "fs_ops/in_place_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/disk_hash.h"
#include "base/file_io.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstLine = "lurvik in-place write 2\n";
// Any version's first line, so a record of another version is kept rather than dropped.
constexpr std::string_view kFirstLineStem = "lurvik in-place write ";
constexpr std::string_view kRecordSuffix = ".write";
// A record still being written: its write never began.
constexpr std::string_view kPartSuffix = ".part";
// A record set aside: the file changed since the crash.
constexpr std::string_view kKeptSuffix = ".kept";

// What a write puts its content over: the old bytes it overwrites (as many as the new content
// has), the old size, and the hash of the old bytes past the new content's end.
struct OldContent {
    std::string overwritten;
    std::uint64_t size = 0;
    std::string tail_hash;
};

struct Record {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string root;
    std::string relative;
    std::uint64_t old_size = 0;
    std::string old_tail_hash;
    std::string_view content;
    std::string_view old_overwritten;  // min(old size, content size) bytes
};

// The record's header; the content and then the old bytes it overwrites follow it.
std::string header_of(const Record& r) {
    Sha256 body;
    body.update(r.content);
    body.update(r.old_overwritten);
    return fmt::format("{}device {} inode {}\nroot {}\n{}\npath {}\n{}\nold {} {}\ncontent {} {}\n", kFirstLine,
                       r.device, r.inode, r.root.size(), r.root, r.relative.size(), r.relative, r.old_size,
                       r.old_tail_hash, r.content.size(), body.hex());
}

// Reads a record's text; nothing when it is damaged (its content must be whole).
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : rest_(text) {}

    std::optional<Record> read() {
        Record r;
        std::string_view digest, tail_hash;
        std::size_t root_size = 0, path_size = 0, content_size = 0;
        if (!take(kFirstLine) || !take("device ") || !number(r.device) || !take(" inode ") || !number(r.inode) ||
            !take("\nroot ") || !number(root_size) || !take("\n") || !bytes(root_size, r.root) || !take("\npath ") ||
            !number(path_size) || !take("\n") || !bytes(path_size, r.relative) || !take("\nold ") ||
            !number(r.old_size) || !take(" ") || !line(tail_hash) || !take("content ") || !number(content_size) ||
            !take(" ") || !line(digest))
            return std::nullopt;
        const auto overwritten = static_cast<std::size_t>(std::min<std::uint64_t>(r.old_size, content_size));
        if (rest_.size() != content_size + overwritten || sha256_hex(rest_) != digest) return std::nullopt;
        r.old_tail_hash = tail_hash;
        r.content = rest_.substr(0, content_size);
        r.old_overwritten = rest_.substr(content_size);
        return r;
    }

private:
    bool take(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }
    template <class N>
    bool number(N& out) {
        const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), out);
        if (ec != std::errc() || end == rest_.data()) return false;
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        return true;
    }
    bool bytes(std::size_t n, std::string& out) {
        if (rest_.size() < n) return false;
        out.assign(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return true;
    }
    bool line(std::string_view& out) {
        const auto end = rest_.find('\n');
        if (end == std::string_view::npos) return false;
        out = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return true;
    }

    std::string_view rest_;
};

// Reads the open file from its start in pieces, handing each to `take` with its offset, until
// the end or until `take` answers false. 0, or the errno of the read that failed.
template <class Take>
int read_pieces(int fd, Take&& take) {
    std::array<char, 64 * 1024> buf;
    off_t at = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (!take(static_cast<std::uint64_t>(at), std::string_view(buf.data(), static_cast<std::size_t>(n)))) return 0;
        at += n;
    }
}

// What the file holds before a write of `new_size` bytes over it.
Result<OldContent> read_old(int fd, std::size_t new_size) {
    OldContent old;
    Sha256 tail;
    const int err = read_pieces(fd, [&](std::uint64_t at, std::string_view piece) {
        old.size = at + piece.size();
        if (at < new_size) {
            const auto overwritten = std::min<std::size_t>(piece.size(), new_size - static_cast<std::size_t>(at));
            old.overwritten.append(piece.substr(0, overwritten));
            piece.remove_prefix(overwritten);
        }
        tail.update(piece);
        return true;
    });
    if (err != 0) return unexpected(DaemonError::from_errno(err));
    old.tail_hash = tail.hex();
    return old;
}

enum class Left {
    PartWritten,  // the old content with a start of the new written over it (none of it, too)
    Whole,        // the new content
    Other,        // anything else: written since the crash
};

// What the file of `size` bytes holds against the record. A write puts the new content over the
// old from the start, then cuts the file to the new length: while under way the file is
// new[0, k) + old[k, old size) for some k (longer than the old while it grows past it), so it
// is one of those exactly when it equals new[0, j) + old[j, old size), j being the length of its
// common start with the new content (between k and j new and old bytes agree).
Result<Left> what_is_left(int fd, std::uint64_t size, const Record& r) {
    const std::uint64_t new_size = r.content.size(), old_size = r.old_size;
    const bool growing = old_size < size && size < new_size;
    if (size != new_size && size != old_size && !growing) return Left::Other;
    bool on_new = true;                // every byte so far equals the new content's
    bool over_old = size == old_size;  // new[0, j) + old[j, ...) may still hold
    Sha256 tail;
    std::uint64_t read = 0;
    const int err = read_pieces(fd, [&](std::uint64_t at, std::string_view piece) {
        for (std::size_t i = 0; i < piece.size() && (on_new || over_old); ++i) {
            const std::uint64_t q = at + i;
            const char c = piece[i];
            if (on_new && (q >= new_size || c != r.content[q])) on_new = false;
            if (!over_old) continue;
            if (q < r.old_overwritten.size()) {
                if (!on_new && c != r.old_overwritten[q]) over_old = false;
            } else {
                tail.update(piece.substr(i));
                break;
            }
        }
        read = at + piece.size();
        return (on_new || over_old) && read < size;
    });
    if (err != 0) return unexpected(DaemonError::from_errno(err));
    if (read != size) return Left::Other;  // changing while it was read
    if (on_new && size == new_size) return Left::Whole;
    if (on_new && growing) return Left::PartWritten;
    if (over_old && tail.hex() == r.old_tail_hash) return Left::PartWritten;
    return Left::Other;
}

bool write_all_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// The file's bytes become `content`: written from the start, then cut to its length, then
// synced. 0, or the errno of the step that failed.
int overwrite(int fd, std::string_view content) {
    if (!write_all_at(fd, content, 0) || ::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0)
        return errno;
    return 0;
}

// Room for `size` bytes taken for the file before its content changes, so that the write does
// not stop part way for want of space. 0 where the file system cannot reserve.
int reserve(int fd, std::size_t size) {
    if (size == 0) return 0;
    while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
        return errno;
    }
    return 0;
}

std::string record_name(std::uint64_t device, std::uint64_t inode) {
    return fmt::format("{:x}-{:x}{}", device, inode, kRecordSuffix);
}

void sync_folder(int dir) { ::fsync(dir); }

}  // namespace

InPlaceWrites::InPlaceWrites(fs::path folder) : folder_(std::move(folder)) {}

VoidResult InPlaceWrites::write(const fs::path& root, const ConfinedEntry& target, std::string_view content) const {
    auto fail = [](int err) -> VoidResult { return unexpected(DaemonError::from_errno(err)); };
    // Read too: what the write overwrites goes into the record.
    UniqueFd file(
        ::openat(target.folder.get(), target.name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!file.valid()) return fail(errno);
    struct stat st {};
    if (!is_open_regular_file(file.get(), st)) return fail(errno);
    std::lock_guard turn(turns_[std::hash<std::uint64_t>{}(st.st_ino ^ (st.st_dev << 1)) % turns_.size()]);
    if (const int err = reserve(file.get(), content.size())) return fail(err);
    auto old = read_old(file.get(), content.size());
    if (!old) return unexpected(std::move(old).error());

    // The record, complete and synced under its final name before the file changes.
    char* canonical = ::realpath(root.c_str(), nullptr);
    if (canonical == nullptr) return fail(errno);
    const fs::path canonical_root(canonical);
    std::free(canonical);
    Record record;
    record.device = st.st_dev;
    record.inode = st.st_ino;
    record.root = canonical_root.string();
    record.relative = target.path.lexically_relative(canonical_root).string();
    record.old_size = old->size;
    record.old_tail_hash = old->tail_hash;
    record.content = content;
    record.old_overwritten = old->overwritten;
    // The file's own disk may have room: say that the data folder is where the record failed.
    auto record_failed = [&](const DaemonError& why) -> VoidResult {
        const bool full = why.kind() == ErrorKind::InsufficientStorage;
        return unexpected(
            DaemonError(why.kind(), fmt::format("{}: the daemon's data folder ({}) {}; '{}' is unchanged",
                                                why.message(), folder_.parent_path().string(),
                                                full ? "is full" : "cannot keep the write's record", record.relative)));
    };
    if (auto made = create_private_directory(folder_); !made) return record_failed(made.error());
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return record_failed(DaemonError::from_errno(errno));
    const std::string name = record_name(record.device, record.inode);
    const std::string part = name + std::string(kPartSuffix);
    {
        UniqueFd out(::openat(dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) return record_failed(DaemonError::from_errno(errno));
        const std::string header = header_of(record);
        if (!write_all_at(out.get(), header, 0) ||
            !write_all_at(out.get(), content, static_cast<off_t>(header.size())) ||
            !write_all_at(out.get(), record.old_overwritten, static_cast<off_t>(header.size() + content.size())) ||
            ::fsync(out.get()) != 0) {
            const int err = errno;
            ::unlinkat(dir.get(), part.c_str(), 0);
            return record_failed(DaemonError::from_errno(err));
        }
    }
    if (::renameat(dir.get(), part.c_str(), dir.get(), name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), part.c_str(), 0);
        return record_failed(DaemonError::from_errno(err));
    }
    sync_folder(dir.get());

    if (const int err = overwrite(file.get(), content)) {
        const DaemonError why = DaemonError::from_errno(err);
        return unexpected(DaemonError(why.kind(), fmt::format("{}: '{}' is written in part; the daemon writes it "
                                                              "whole when it next starts",
                                                              why.message(), record.relative)));
    }
    // Synced away too: a record that came back after a power cut would write over later edits.
    ::unlinkat(dir.get(), name.c_str(), 0);
    sync_folder(dir.get());
    return Ok{};
}

std::vector<InPlaceWrites::Interrupted> InPlaceWrites::finish_interrupted() const {
    using Outcome = Interrupted::Outcome;
    std::vector<Interrupted> out;
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return out;
    std::vector<std::string> records;
    {
        DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        if (listing == nullptr) return out;
        while (const dirent* e = ::readdir(listing)) {
            const std::string_view name(e->d_name);
            if (name.ends_with(kPartSuffix)) ::unlinkat(dir.get(), e->d_name, 0);
            else if (name.ends_with(kRecordSuffix)) records.emplace_back(name);
        }
        ::closedir(listing);
    }
    for (const auto& name : records) {
        Interrupted done{folder_ / name, Outcome::Dropped, {}, {}};
        auto finish = [&]() -> void {
            UniqueFd fd(open_regular_file_at(dir.get(), name.c_str()));
            if (!fd.valid()) {
                done.reason = "the record cannot be read: " + DaemonError::from_errno(errno).message();
                return;
            }
            auto text = read_whole_open_file(fd.get());
            if (!text) {
                done.reason = "the record cannot be read: " + text.error().message();
                return;
            }
            auto record = RecordReader(*text).read();
            if (!record) {
                if (text->starts_with(kFirstLineStem) && !text->starts_with(kFirstLine)) {
                    done.outcome = Outcome::SetAside;
                    done.reason = "the record was made by another version of the daemon";
                } else {
                    done.reason = "the record is damaged";
                }
                return;
            }
            done.file = fs::path(record->root) / record->relative;
            struct stat root_st {};
            if (::stat(record->root.c_str(), &root_st) != 0) {
                done.outcome = Outcome::Kept;
                done.reason = "its workspace cannot be reached: " + DaemonError::from_errno(errno).message();
                return;
            }
            auto entry = confine_entry(record->root, record->relative, EntryUse::Existing);
            if (!entry) {
                done.reason = entry.error().message();
                return;
            }
            // Looked at before it is opened: nothing but the file recorded is opened to write.
            const auto recorded = [&](const struct stat& st) {
                return S_ISREG(st.st_mode) && st.st_dev == record->device && st.st_ino == record->inode;
            };
            struct stat st {};
            if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !recorded(st)) {
                done.reason = "another file stands there by now";
                return;
            }
            UniqueFd file(::openat(entry->folder.get(), entry->name.c_str(),
                                   O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
            if (!file.valid() || ::fstat(file.get(), &st) != 0 || !recorded(st)) {
                done.reason = "another file stands there by now";
                return;
            }
            auto left = what_is_left(file.get(), static_cast<std::uint64_t>(st.st_size), *record);
            if (!left) {
                done.outcome = Outcome::Kept;
                done.reason = "the file cannot be read: " + left.error().message();
                return;
            }
            if (*left == Left::Other) {
                done.outcome = Outcome::SetAside;
                done.reason = "the file was changed since";
                return;
            }
            if (*left == Left::Whole) {
                ::fsync(file.get());
                done.outcome = Outcome::AlreadyWhole;
                return;
            }
            if (const int err = overwrite(file.get(), record->content)) {
                done.outcome = Outcome::Kept;
                done.reason = DaemonError::from_errno(err).message();
                return;
            }
            done.outcome = Outcome::Finished;
        };
        finish();
        if (done.outcome == Outcome::SetAside) {
            // Under a name no start replays, beside the others, for the user to look at.
            const std::string stem = name.substr(0, name.size() - kRecordSuffix.size());
            for (int n = 1; n < 1000 && done.kept_as.empty(); ++n) {
                const std::string kept =
                    n == 1 ? stem + std::string(kKeptSuffix) : fmt::format("{}-{}{}", stem, n, kKeptSuffix);
                if (::renameat2(dir.get(), name.c_str(), dir.get(), kept.c_str(), RENAME_NOREPLACE) == 0)
                    done.kept_as = folder_ / kept;
                else if (errno != EEXIST) break;
            }
            if (done.kept_as.empty()) {
                done.outcome = Outcome::Kept;
                done.reason += "; the record could not be set aside: " + DaemonError::from_errno(errno).message();
            }
        } else if (done.outcome != Outcome::Kept) {
            ::unlinkat(dir.get(), name.c_str(), 0);
        }
        out.push_back(std::move(done));
    }
    if (!records.empty()) sync_folder(dir.get());
    return out;
}

}  // namespace lurvik::fs_ops
