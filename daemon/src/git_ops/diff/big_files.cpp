/*
 * Finds the size above which a file is not diffed, and reads working-tree files up to it. Sizes
 * are in bytes throughout, so configured, stored and on-disk ones compare directly. Failures of
 * libgit2 are cleared and become the default or none, while file failures come back as a
 * WorkingFile kind. The path form of read_working_file opens the parent folder and leaves the rest
 * to the descriptor form.
 */
#include "git_ops/diff/big_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_io.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

std::uint64_t big_file_threshold(git_repository* repo) {
    // The repository's kept configuration (re-read when its files change), not a fresh parse.
    git_config* config = nullptr;
    if (git_repository_config(&config, repo) != 0) {
        git_error_clear();
        return kDefaultBigFileThreshold;
    }
    std::int64_t value = 0;
    // Understands git's size suffixes: "20m" gives 20971520.
    const int rc = git_config_get_int64(&value, config, "core.bigFileThreshold");
    git_config_free(config);
    if (rc != 0) {
        git_error_clear();
        return kDefaultBigFileThreshold;
    }
    // A negative value cast to unsigned would be a huge threshold that no file exceeds.
    return value > 0 ? static_cast<std::uint64_t>(value) : kDefaultBigFileThreshold;
}

std::optional<std::uint64_t> stored_blob_size(git_repository* repo, const git_oid* id) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    const int rc = git_odb_read_header(&size, &type, odb, id);
    git_odb_free(odb);
    if (rc != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

WorkingFile read_working_file(int dir_fd, std::string_view relative, std::uint64_t threshold) {
    fs_ops::UniqueFd fd(fs_ops::open_regular_file_below(dir_fd, relative));
    if (!fd.valid()) {
        // errno must still be the one left by the open, so no other call may come between.
        if (errno == ENOENT || errno == ENOTDIR) return {WorkingFile::Kind::Gone, {}, 0};
        return {errno == EINVAL ? WorkingFile::Kind::NotAFile : WorkingFile::Kind::Unreadable, {}, 0};
    }
    struct stat st {};
    // Asked of the open descriptor, so the size checked belongs to the file read even if its name
    // is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return {WorkingFile::Kind::Unreadable, {}, 0};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file of exactly the threshold is still read.
    if (size > threshold) return {WorkingFile::Kind::Big, {}, size};
    // No further than the size it has now: a file still being written is cut there.
    auto bytes = read_to_end(fd.get(), static_cast<std::size_t>(size));
    if (!bytes) return {WorkingFile::Kind::Unreadable, {}, 0};
    return {WorkingFile::Kind::Bytes, std::move(*bytes), size};
}

WorkingFile read_working_file(const std::filesystem::path& path, std::uint64_t threshold) {
    fs_ops::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        const bool gone = errno == ENOENT || errno == ENOTDIR;
        return {gone ? WorkingFile::Kind::Gone : WorkingFile::Kind::NotAFile, {}, 0};
    }
    return read_working_file(dir.get(), path.filename().string(), threshold);
}

}  // namespace lurvik
