/*
 * Keeps a small record on disk for each temporary file a write makes, so that a later start can
 * tell the daemon's leftovers from the user's files. A process first sets the folder, then each
 * record is written there and lives as long as the object that holds its path. After a crash the
 * record remains, and the clearing pass checks the recorded device and inode before it touches the
 * file. Failing to write a record is not reported: the caller gets an empty object.
 */
#include "fs_ops/write_temps.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "os/process_identity.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::optional<fs::path> folder;
};

// A function-local static is made on first use, and that is thread-safe in C++.
Registry& registry() {
    static Registry r;
    return r;
}

// Part of each record's name, so that records of one process differ; atomic because writes may run
// on several threads.
std::atomic<std::uint64_t> next_record{1};

struct Record {
    dev_t device = 0;
    ino_t inode = 0;
    fs::path file;
    fs::path set_aside_from;
};

// "<device> <inode>\n<file>\n<entry set aside from, or nothing>\n"
bool write_record(const fs::path& record, const Record& r) {
    const std::string text =
        fmt::format("{} {}\n{}\n{}\n", r.device, r.inode, r.file.string(), r.set_aside_from.string());
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // A short write counts as a failure, and the partial record is removed so that no start reads
    // it.
    if (!written) ::unlink(record.c_str());
    return written;
}

std::optional<Record> read_record(const fs::path& record) {
    std::ifstream in(record);
    std::string numbers, file, from;
    // The third line may be empty but must be there: "5 77", "/w/t" and an empty line give a file
    // with no origin, while a record cut off after the path is rejected.
    if (!std::getline(in, numbers) || !std::getline(in, file) || file.empty() || !std::getline(in, from))
        return std::nullopt;
    Record r;
    std::istringstream fields(numbers);
    if (!(fields >> r.device >> r.inode)) return std::nullopt;
    r.file = file;
    r.set_aside_from = from;
    return r;
}

}  // namespace

void record_write_temps_in(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.folder = folder;
}

WriteTemp WriteTemp::record(const fs::path& file, dev_t device, ino_t inode, const fs::path& set_aside_from) {
    WriteTemp made;
    std::optional<fs::path> folder;
    {
        // The folder is copied out so that the lock is not held during the disk work below.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        folder = r.folder;
    }
    // A path with a line break cannot be written down: such a file is the user's to remove
    // should a crash leave it.
    if (!folder || file.string().find('\n') != std::string::npos ||
        set_aside_from.string().find('\n') != std::string::npos)
        return made;
    const ProcessIdentity self = this_process_identity();
    const fs::path record = *folder / process_record_name(self, next_record++);
    if (write_record(record, Record{device, inode, file, set_aside_from})) made.record_ = record;
    return made;
}

WriteTemp& WriteTemp::operator=(WriteTemp&& other) noexcept {
    if (this != &other) {
        // The record held so far goes first, since nothing would own it after the assignment.
        forget();
        record_ = std::move(other.record_);
        // Cleared so that the source's destructor does not delete the record that now belongs
        // here.
        other.record_.clear();
    }
    return *this;
}

void WriteTemp::forget() {
    if (!record_.empty()) ::unlink(record_.c_str());
    // Makes a second call harmless, such as the destructor's after an explicit one.
    record_.clear();
}

ClearedWriteTemps clear_write_temps_of_ended_processes(const fs::path& folder) {
    ClearedWriteTemps out;
    std::error_code ec;
    // A folder that is missing or cannot be opened sets the error code, so the loop is skipped and
    // the result is empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Leaves the records of running processes alone, this one's included.
        if (!made_by_ended_process(name)) continue;
        if (auto r = read_record(entry.path())) {
            struct stat st {};
            // Looks at the entry itself and does not follow a link. When the file is already gone,
            // only the record is removed.
            if (::lstat(r->file.c_str(), &st) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) {
                    // Not reachable now (a folder it may not enter): looked for at the next start.
                    out.kept.push_back(r->file);
                    // Skips the removal of the record at the end of the loop.
                    continue;
                }
            } else if (st.st_dev != r->device || st.st_ino != r->inode || S_ISDIR(st.st_mode)) {
                out.kept.push_back(r->file);
            } else if (!r->set_aside_from.empty() && ::renameat2(AT_FDCWD, r->file.c_str(), AT_FDCWD,
                                                                 r->set_aside_from.c_str(), RENAME_NOREPLACE) == 0) {
                // Nothing was written in its place: the entry is back as it was.
                out.put_back.push_back(r->set_aside_from);
            } else if (::unlink(r->file.c_str()) == 0) {
                // An entry set aside also gets here when its old place is taken: RENAME_NOREPLACE
                // refuses the rename, the new file stays, and the old copy is removed.
                out.removed.push_back(r->file);
            }
        }
        ::unlink(entry.path().c_str());
    }
    return out;
}

}  // namespace lurvik::fs_ops
