/*
 * Keeps a working-tree entry under a temporary name in the same folder, so that a write which
 * fails can be undone. One of two factories fills the object: move renames the entry away, copy
 * duplicates a regular file and stamps the original. The caller then lets the write run and ends
 * with drop after success or put_back after failure. Both clear kept_ once done, which turns the
 * destructor's own put_back into a no-op; recorded_ follows the same temporary file and is
 * forgotten along with it.
 */
#include "git_ops/index/set_aside_entry.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "base/file_io.h"
#include "base/temp_names.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/write_temps.h"

namespace lurvik {

namespace fs = std::filesystem;

namespace {

// A free name beside `entry` of the form the watcher leaves unreported (and a start removes, or
// puts back, when its record says it is ours).
fs::path aside_name(const fs::path& entry) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return entry.parent_path() / atomic_write_temp_name(entry.filename().string(), rng());
}

// Copies the first `size` bytes of `from` (what its look saw: a file growing meanwhile is not
// followed) into `to`; errno set when false.
bool copy_bytes(int from, int to, std::uint64_t size) {
    std::uint64_t left = size;
    while (left > 0) {
        // Null offsets make both descriptors' own positions advance, so the read and write loop
        // below carries on where this one stops. A call asks for at most 1 GiB: a 2.5 GiB file
        // needs at least three.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::min<std::uint64_t>(left, 1 << 30), 0);
        if (n == 0) return true;
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // These errors mean the kernel or file system cannot copy this way, so plain reads and
        // writes take over; another error, such as a full disk, ends the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    char buf[64 * 1024];
    while (left > 0) {
        const ssize_t n = ::read(from, buf, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)));
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        left -= static_cast<std::uint64_t>(n);
        // write may take less than asked: with n = 65536 and a first w of 40000, the next call
        // writes 25536 bytes from buf + 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
    return true;
}

}  // namespace

Result<SetAsideEntry> SetAsideEntry::move(const fs::path& entry) {
    SetAsideEntry kept;
    kept.entry_ = entry;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return kept;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path aside = aside_name(entry);
        // Written down before the name exists: a crash before put_back or drop leaves a file
        // the next start knows for the entry.
        kept.recorded_ = fs_ops::WriteTemp::record(aside, st.st_dev, st.st_ino, entry);
        // No replacing: a name taken meanwhile is tried again.
        if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            kept.kept_ = std::move(aside);
            return kept;
        }
        // Saved first, since forget may change errno. Only EEXIST earns another random name, up to
        // 16 in all.
        const int err = errno;
        kept.recorded_.forget();
        if (err != EEXIST) return unexpected(DaemonError::from_errno(err));
    }
    return unexpected(DaemonError::from_errno(EEXIST));
}

Result<SetAsideEntry> SetAsideEntry::copy(const fs::path& entry) {
    SetAsideEntry kept;
    kept.entry_ = entry;
    fs_ops::UniqueFd from(open_regular_file_at(AT_FDCWD, entry.c_str()));
    if (from.get() < 0) {
        if (errno == ENOENT || errno == EINVAL || errno == ELOOP) return kept;
        return unexpected(DaemonError::from_errno(errno));
    }
    // Taken from the open descriptor and before the copy, so a write during the copy moves the
    // change time past the stamp and put_back will not mistake the file for untouched.
    struct stat st {};
    if (::fstat(from.get(), &st) != 0) return unexpected(DaemonError::from_errno(errno));
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path aside = aside_name(entry);
        fs_ops::UniqueFd to(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (to.get() < 0) {
            if (errno == EEXIST) continue;
            return unexpected(DaemonError::from_errno(errno));
        }
        if (struct stat made{}; ::fstat(to.get(), &made) == 0)
            kept.recorded_ = fs_ops::WriteTemp::record(aside, made.st_dev, made.st_ino);
        // The mask strips the file type, so 0100750 gives 0750. The mode is set last because
        // writing can clear set-user-ID bits.
        if (!copy_bytes(from.get(), to.get(), static_cast<std::uint64_t>(st.st_size)) ||
            ::fchmod(to.get(), st.st_mode & 07777) != 0) {
            const int err = errno;
            ::unlink(aside.c_str());
            return unexpected(DaemonError::from_errno(err));
        }
        kept.kept_ = std::move(aside);
        kept.copied_from_ = Stamp{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        return kept;
    }
    return unexpected(DaemonError::from_errno(EEXIST));
}

VoidResult SetAsideEntry::put_back() {
    if (!kept_) return Ok{};
    struct stat st {};
    if (copied_from_ && ::lstat(entry_.c_str(), &st) == 0 &&
        *copied_from_ == Stamp{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}) {
        drop();  // never written over: the file is still the one copied
        return Ok{};
    }
    if (::rename(kept_->c_str(), entry_.c_str()) != 0) {
        // kept_ stays set here, so the content remains under its temporary name and the destructor
        // tries once more.
        const DaemonError why = DaemonError::from_errno(errno);
        return unexpected(DaemonError(why.kind(), fmt::format("could not put '{}' back from '{}': {}", entry_.string(),
                                                              kept_->filename().string(), why.message())));
    }
    kept_.reset();
    recorded_.forget();
    return Ok{};
}

void SetAsideEntry::drop() {
    if (kept_) ::unlink(kept_->c_str());
    kept_.reset();
    recorded_.forget();
}

SetAsideEntry::SetAsideEntry(SetAsideEntry&& other) noexcept
    : entry_(std::move(other.entry_)),
      kept_(std::move(other.kept_)),
      copied_from_(other.copied_from_),
      recorded_(std::move(other.recorded_)) {
    // A moved-from optional still holds a value; without this reset the source's destructor would
    // run put_back too.
    other.kept_.reset();
}

SetAsideEntry::~SetAsideEntry() { [[maybe_unused]] auto back = put_back(); }

}  // namespace lurvik
