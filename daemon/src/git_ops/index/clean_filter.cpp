/*
 * Decides whether a path's filter is an outside command and, if so, has `git hash-object -w` run
 * it and store the blob. Callers ask for the driver first, then hand over either a file or bytes
 * in memory. Bytes take the same road as a file: they are written to a temporary file, which is
 * hashed under the index path's attributes.
 */
#include "git_ops/index/clean_filter.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "base/file_io.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "git_ops/repository/config_values.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

// Large files can take a while through a driver; a hung driver must not hold the index lock
// for ever.
constexpr std::chrono::seconds kDriverTimeLimit{120};

// A key set to an empty value counts as not configured, the same as a missing key.
bool configured(git_config* config, const std::string& key) {
    const auto value = config_string(config, key.c_str());
    return value && !value->empty();
}

// A temporary file removed when it goes out of scope.
class TempFile {
public:
    explicit TempFile(fs::path p) : path_(std::move(p)) {}
    ~TempFile() { ::unlink(path_.c_str()); }
    // A copy would unlink the same path a second time, and the first one to go would take the file
    // from the other.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::optional<std::string> outside_filter_driver(git_repository* repo, const std::string& index_path) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, index_path.c_str(), "filter") != 0)
        return std::nullopt;
    // A bare `filter` or `-filter` in the attributes is a true or false value and names no driver,
    // so there is no string to read.
    if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return std::nullopt;
    const std::string name(value);
    // Both keys are looked up in one snapshot, so a configuration edited in between cannot give a
    // mixed answer.
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) return std::nullopt;
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    if (configured(config.get(), "filter." + name + ".clean") ||
        configured(config.get(), "filter." + name + ".process"))
        return name;
    return std::nullopt;
}

Result<git_oid> clean_blob_of_file(git_repository* repo, const std::string& index_path, const fs::path& file,
                                   ProcessRunner& runner) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return unexpected(DaemonError::from_git_message("repository has no working directory"));
    ProcessRequest request;
    request.program = "git";
    // --path picks the attributes (and so the filters) of the index path, whatever file is read.
    request.args = {"-C", workdir, "hash-object", "-w", "--path=" + index_path, "--", file.string()};
    request.time_limit = kDriverTimeLimit;
    request.still_wanted = [] { return still_wanted(); };
    auto out = runner.run(request);
    if (!out) return unexpected(std::move(out).error());
    // Checked before the exit status, so that a timeout is reported with its limit and not as a
    // plain failure with whatever stderr held.
    if (out->timed_out)
        return unexpected(DaemonError::from_git_message(fmt::format(
            "the clean filter of '{}' did not finish within {} seconds", index_path, kDriverTimeLimit.count())));
    if (!out->succeeded())
        return unexpected(DaemonError::from_git_message(std::string(trim_white_space(out->stderr_bytes))));
    const std::string_view hex = trim_white_space(out->stdout_bytes);
    git_oid id;
    // The length is checked as well because git_oid_fromstrn also takes a shorter prefix and fills
    // up the rest with zeros. The id arrives with a newline, which the trimming above has removed.
    if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex.data(), hex.size()) != 0)
        return unexpected(DaemonError::from_git_message(fmt::format("unexpected object id from git: '{}'", hex)));
    return id;
}

Result<git_oid> clean_blob_of_bytes(git_repository* repo, const std::string& index_path, std::string_view bytes,
                                    ProcessRunner& runner) {
    // Beside the index, where this process writes anyway, and never inside the work tree.
    std::string name = (fs::path(git_repository_path(repo)) / "lurvik-clean-XXXXXX").string();
    // mkostemp writes the chosen name over the X's in place, so `name` holds the real path only
    // after this call.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    ::close(fd);
    // Takes over the file before anything is written, so a failed write removes it too. It lives
    // until the function returns, which keeps the file there while git reads it.
    TempFile temp{fs::path(name)};
    if (auto w = write_whole_file(temp.path(), bytes); !w) return unexpected(std::move(w).error());
    return clean_blob_of_file(repo, index_path, temp.path(), runner);
}

}  // namespace lurvik
