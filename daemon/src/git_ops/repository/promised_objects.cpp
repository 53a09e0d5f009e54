#include "git_ops/repository/promised_objects.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/still_wanted.h"
#include "os/process_runner.h"

namespace lurvik {

namespace {

// A fetch from the remote can take a while; a remote that hangs must not hold a request for ever.
constexpr std::chrono::seconds kFetchTimeLimit{60};

bool has_promisor_remote(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return false;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    git_buf named = GIT_BUF_INIT;
    const bool extension = git_config_get_string_buf(&named, config.get(), "extensions.partialclone") == 0;
    git_buf_dispose(&named);
    git_error_clear();
    if (extension) return true;
    bool promisor = false;
    git_config_foreach_match(
        config.get(), "^remote\\..*\\.promisor$",
        [](const git_config_entry* entry, void* found) {
            int value = 0;
            if (git_config_parse_bool(&value, entry->value) == 0 && value != 0) *static_cast<bool*>(found) = true;
            return 0;
        },
        &promisor);
    git_error_clear();
    return promisor;
}

struct PromisorBackend {
    git_odb_backend backend;  // first: libgit2 holds a pointer to it
    std::string gitdir;
};

git_object_t object_type(std::string_view name) {
    if (name == "blob") return GIT_OBJECT_BLOB;
    if (name == "tree") return GIT_OBJECT_TREE;
    if (name == "commit") return GIT_OBJECT_COMMIT;
    if (name == "tag") return GIT_OBJECT_TAG;
    return GIT_OBJECT_INVALID;
}

// `git cat-file --batch` for the one object: "<id> <type> <size>\n<content>\n", or "<id> missing".
int read_promised(void** data, std::size_t* len, git_object_t* type, git_odb_backend* b, const git_oid* id) {
    auto* self = reinterpret_cast<PromisorBackend*>(b);
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, id);
    static SystemProcessRunner runner;
    ProcessRequest request;
    request.program = "git";
    request.args = {"--git-dir=" + self->gitdir, "cat-file", "--batch"};
    request.input = std::string(hex) + "\n";
    request.time_limit = kFetchTimeLimit;
    request.still_wanted = [] { return still_wanted(); };
    auto out = runner.run(request);
    if (!out || !out->succeeded()) return GIT_ENOTFOUND;
    const std::string_view text = out->stdout_bytes;
    const auto header_end = text.find('\n');
    if (header_end == std::string_view::npos) return GIT_ENOTFOUND;
    const std::string_view header = text.substr(0, header_end);
    const auto first = header.find(' ');
    const auto second = header.rfind(' ');
    if (first == std::string_view::npos || second == first) return GIT_ENOTFOUND;
    const git_object_t kind = object_type(header.substr(first + 1, second - first - 1));
    std::size_t size = 0;
    const std::string_view digits = header.substr(second + 1);
    if (kind == GIT_OBJECT_INVALID ||
        std::from_chars(digits.data(), digits.data() + digits.size(), size).ec != std::errc{} ||
        text.size() < header_end + 1 + size)
        return GIT_ENOTFOUND;
    void* buffer = git_odb_backend_data_alloc(b, size);
    if (buffer == nullptr) return -1;
    if (size > 0) std::memcpy(buffer, text.data() + header_end + 1, size);
    *data = buffer;
    *len = size;
    *type = kind;
    return 0;
}

// A blob taken from a tree is known to be a blob; any other object is read whole.
int read_promised_header(std::size_t* len, git_object_t* type, git_odb_backend*, const git_oid* id) {
    if (!BlobsTakenFromTrees::holds(id)) return GIT_PASSTHROUGH;
    *len = 0;
    *type = GIT_OBJECT_BLOB;
    return 0;
}

void free_backend(git_odb_backend* b) { delete reinterpret_cast<PromisorBackend*>(b); }

thread_local const BlobsTakenFromTrees* innermost = nullptr;

}  // namespace

BlobsTakenFromTrees::BlobsTakenFromTrees(std::vector<git_oid> blobs)
    : blobs_(std::move(blobs)), outer_(std::exchange(innermost, this)) {}

BlobsTakenFromTrees::~BlobsTakenFromTrees() { innermost = outer_; }

bool BlobsTakenFromTrees::holds(const git_oid* id) {
    if (innermost == nullptr) return false;
    return std::ranges::any_of(innermost->blobs_, [&](const git_oid& b) { return git_oid_equal(&b, id) != 0; });
}

void read_promised_objects(git_repository* repo) {
    if (repo == nullptr || !has_promisor_remote(repo)) return;
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        git_error_clear();
        return;
    }
    const std::unique_ptr<git_odb, void (*)(git_odb*)> owned(odb, git_odb_free);
    auto* backend = new PromisorBackend{};
    git_odb_init_backend(&backend->backend, GIT_ODB_BACKEND_VERSION);
    backend->gitdir = git_repository_path(repo);
    backend->backend.read = read_promised;
    backend->backend.read_header = read_promised_header;
    backend->backend.free = free_backend;
    // After every other place, the alternates too: only what none of them holds is fetched.
    if (git_odb_add_alternate(odb, &backend->backend, -1) != 0) {
        git_error_clear();
        delete backend;
    }
}

}  // namespace lurvik
