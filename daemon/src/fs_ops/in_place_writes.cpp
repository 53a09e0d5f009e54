#include "fs_ops/in_place_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::string_view kFirstLine = "lurvik in-place write 1\n";
constexpr std::string_view kRecordSuffix = ".write";
// A record still being written: its write never began.
constexpr std::string_view kPartSuffix = ".part";

struct Record {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string root;
    std::string relative;
    std::string_view content;
};

// The record's header; the content follows it.
std::string header_of(const Record& r) {
    return fmt::format("{}device {} inode {}\nroot {}\n{}\npath {}\n{}\ncontent {} {}\n", kFirstLine, r.device, r.inode,
                       r.root.size(), r.root, r.relative.size(), r.relative, r.content.size(), sha256_hex(r.content));
}

// Reads a record's text; nothing when it is damaged (its content must be whole).
class RecordReader {
public:
    explicit RecordReader(std::string_view text) : rest_(text) {}

    std::optional<Record> read() {
        Record r;
        std::string_view digest;
        std::size_t root_size = 0, path_size = 0, content_size = 0;
        if (!take(kFirstLine) || !take("device ") || !number(r.device) || !take(" inode ") || !number(r.inode) ||
            !take("\nroot ") || !number(root_size) || !take("\n") || !bytes(root_size, r.root) || !take("\npath ") ||
            !number(path_size) || !take("\n") || !bytes(path_size, r.relative) || !take("\ncontent ") ||
            !number(content_size) || !take(" ") || !line(digest) || rest_.size() != content_size)
            return std::nullopt;
        r.content = rest_;
        if (sha256_hex(r.content) != digest) return std::nullopt;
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
    UniqueFd file(
        ::openat(target.folder.get(), target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!file.valid()) return fail(errno);
    struct stat st {};
    if (!is_open_regular_file(file.get(), st)) return fail(errno);
    std::lock_guard turn(turns_[std::hash<std::uint64_t>{}(st.st_ino ^ (st.st_dev << 1)) % turns_.size()]);
    if (const int err = reserve(file.get(), content.size())) return fail(err);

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
    record.content = content;
    if (auto made = create_private_directory(folder_); !made) return made;
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail(errno);
    const std::string name = record_name(record.device, record.inode);
    const std::string part = name + std::string(kPartSuffix);
    {
        UniqueFd out(::openat(dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) return fail(errno);
        const std::string header = header_of(record);
        if (!write_all_at(out.get(), header, 0) ||
            !write_all_at(out.get(), content, static_cast<off_t>(header.size())) || ::fsync(out.get()) != 0) {
            const int err = errno;
            ::unlinkat(dir.get(), part.c_str(), 0);
            return fail(err);
        }
    }
    if (::renameat(dir.get(), part.c_str(), dir.get(), name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), part.c_str(), 0);
        return fail(err);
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
        Interrupted done{folder_ / name, Interrupted::Outcome::Dropped, {}};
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
                done.reason = "the record is damaged";
                return;
            }
            done.file = fs::path(record->root) / record->relative;
            struct stat root_st {};
            if (::stat(record->root.c_str(), &root_st) != 0) {
                done.outcome = Interrupted::Outcome::Kept;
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
                                   O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
            if (!file.valid() || ::fstat(file.get(), &st) != 0 || !recorded(st)) {
                done.reason = "another file stands there by now";
                return;
            }
            if (const int err = overwrite(file.get(), record->content)) {
                done.outcome = Interrupted::Outcome::Kept;
                done.reason = DaemonError::from_errno(err).message();
                return;
            }
            done.outcome = Interrupted::Outcome::Finished;
        };
        finish();
        if (done.outcome != Interrupted::Outcome::Kept) ::unlinkat(dir.get(), name.c_str(), 0);
        out.push_back(std::move(done));
    }
    if (!records.empty()) sync_folder(dir.get());
    return out;
}

}  // namespace lurvik::fs_ops
