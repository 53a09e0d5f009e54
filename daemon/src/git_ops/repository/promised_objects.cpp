/*
 * Lets libgit2 work in a partial clone, where objects may still be on the promisor remote, by
 * running the `git` program to get them. A backend added to the object database answers reads that
 * the other places could not, one process per object. To avoid many such runs, blobs can be
 * fetched in one batch beforehand. The remaining functions explain in words why an object cannot
 * be read, and let a thread declare ids it knows to be blobs so that asking for their type fetches
 * nothing.
 */
#include "git_ops/repository/promised_objects.h"

#include <fmt/format.h>
#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/still_wanted.h"
#include "git_ops/repository/config_values.h"
#include "os/process_runner.h"

namespace lurvik {

namespace {

// A fetch from the remote can take a while; a remote that hangs must not hold a request for ever.
constexpr std::chrono::seconds kFetchTimeLimit{60};

// The promisor remote git fetches from: extensions.partialclone's, else the first remote marked
// `promisor`; none for a repository that is no partial clone.
std::optional<std::string> promisor_remote(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    std::optional<std::string> remote = config_string(config.get(), "extensions.partialclone");
    // An empty value counts as unset and falls through to the remotes.
    if (remote && !remote->empty()) return remote;
    remote.reset();
    git_config_foreach_match(
        config.get(), "^remote\\..*\\.promisor$",
        [](const git_config_entry* entry, void* found) {
            auto* first = static_cast<std::optional<std::string>*>(found);
            const std::string_view name = entry->name;
            if (!*first && config_value_bool(entry->value).value_or(false))
                first->emplace(name.substr(7, name.size() - 7 - std::string_view(".promisor").size()));
            // Zero keeps the iteration going, so the `!*first` test is what makes the first match
            // win.
            return 0;
        },
        &remote);
    git_error_clear();
    return remote;
}

bool has_promisor_remote(git_repository* repo) { return promisor_remote(repo).has_value(); }

SystemProcessRunner& git_runner() {
    static SystemProcessRunner runner;
    return runner;
}

// An object git could not fetch is not asked for again so soon: a remote out of reach would
// otherwise be tried again on every read of it.
constexpr std::chrono::seconds kFailedFetchKept{30};

// libgit2 passes back only the `git_odb_backend` pointer, and the callbacks cast it to this type;
// that works only while `backend` sits at offset zero. Once added, the object belongs to the
// object database, which releases it through `free_backend`.
struct PromisorBackend {
    git_odb_backend backend;  // first: libgit2 holds a pointer to it
    std::string gitdir;
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> failed;  // guarded by `mutex`

    bool failed_lately(const std::string& hex) {
        const std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        // Expired entries are dropped on each lookup, which keeps the map to recent failures: one
        // noted at 0 s still refuses a read at 30 s, while a read at 31 s asks git again.
        std::erase_if(failed, [&](const auto& f) { return now - f.second > kFailedFetchKept; });
        return failed.contains(hex);
    }
    void note_failed(const std::string& hex) {
        const std::lock_guard lock(mutex);
        failed[hex] = std::chrono::steady_clock::now();
    }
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
    char text_id[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text_id, sizeof text_id, id);
    const std::string hex = text_id;
    // "Not found" is returned without starting a process, so repeated reads of an unreachable
    // object stay cheap.
    if (self->failed_lately(hex)) return GIT_ENOTFOUND;
    ProcessRequest request;
    request.program = "git";
    request.args = {"--git-dir=" + self->gitdir, "cat-file", "--batch"};
    request.input = hex + "\n";
    request.time_limit = kFetchTimeLimit;
    request.still_wanted = [] { return still_wanted(); };
    // An abandoned run says nothing about the object, so it is not noted as failed and the next
    // read tries again.
    auto out = git_runner().run(request);
    // Work nobody waits for was only cut short.
    if (out && out->abandoned) return GIT_ENOTFOUND;
    const std::string_view text = out ? std::string_view(out->stdout_bytes) : std::string_view();
    const auto header_end = text.find('\n');
    // Without a newline `header_end` is npos, and the minimum keeps the length within the text;
    // the test below then rejects the output.
    const std::string_view header = text.substr(0, std::min(header_end, text.size()));
    const auto first = header.find(' ');
    const auto second = header.rfind(' ');
    // In "abc123 blob 5" the spaces are at 6 and 11, so the type is the 4 characters from 7 and
    // the size starts at 12. "abc123 missing" has a single space, so `first` equals `second` and
    // the object is noted as failed.
    if (!out || !out->succeeded() || header_end == std::string_view::npos || first == std::string_view::npos ||
        second == first) {
        self->note_failed(hex);
        return GIT_ENOTFOUND;
    }
    const git_object_t kind = object_type(header.substr(first + 1, second - first - 1));
    std::size_t size = 0;
    const std::string_view digits = header.substr(second + 1);
    // The size comes from the process's output, so the text must really hold that many bytes after
    // the header before they are copied; output cut short is refused.
    if (kind == GIT_OBJECT_INVALID ||
        std::from_chars(digits.data(), digits.data() + digits.size(), size).ec != std::errc{} ||
        text.size() < header_end + 1 + size)
        return GIT_ENOTFOUND;
    // libgit2 takes over the buffer and frees it itself, so it must come from its own allocator
    // and not from new or malloc.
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
    // On GIT_PASSTHROUGH libgit2 falls back to the `read` callback, which may start a fetch. For a
    // declared blob the type is given at once, with 0 in place of its size, so that length must
    // not be relied on.
    if (!BlobsTakenFromTrees::holds(id)) return GIT_PASSTHROUGH;
    *len = 0;
    *type = GIT_OBJECT_BLOB;
    return 0;
}

void free_backend(git_odb_backend* b) { delete reinterpret_cast<PromisorBackend*>(b); }

// Head of this thread's chain of declared blob lists, linked through `outer_`; other threads do
// not see it.
thread_local const BlobsTakenFromTrees* innermost = nullptr;

}  // namespace

void fetch_promised_blobs(git_repository* repo, const std::vector<git_oid>& blobs) {
    if (repo == nullptr || blobs.empty()) return;
    const auto remote = promisor_remote(repo);
    if (!remote) return;
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo) != 0) {
        git_error_clear();
        return;
    }
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    // A set, so that a blob used by several paths is asked for once.
    std::set<std::string> missing;
    for (const auto& id : blobs) {
        // A zero id names no object. The presence test does not reach the fetching backend, which
        // sets no `exists` callback, so the loop itself starts no fetch.
        if (git_oid_is_zero(&id) || git_odb_exists(odb.get(), &id) != 0) continue;
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &id);
        missing.emplace(hex);
    }
    git_error_clear();
    if (missing.empty()) return;
    std::string wanted;
    for (const auto& hex : missing) wanted += hex + "\n";
    // What git runs to fetch promised objects itself.
    ProcessRequest request;
    request.program = "git";
    // The ids go in through stdin, so their number is not bound by the limit on a command line.
    // The filter keeps out other blobs, while those asked for by id are still sent.
    request.args = {"--git-dir=" + std::string(git_repository_path(repo)),
                    "-c",
                    "fetch.negotiationAlgorithm=noop",
                    "fetch",
                    *remote,
                    "--no-tags",
                    "--no-write-fetch-head",
                    "--recurse-submodules=no",
                    "--filter=blob:none",
                    "--stdin"};
    request.input = std::move(wanted);
    request.time_limit = kFetchTimeLimit;
    request.still_wanted = [] { return still_wanted(); };
    // The new objects were written by another process, so the open database has to look at its
    // folder again to see them. A failure is not reported: callers must expect that blobs may
    // still be missing.
    if (auto out = git_runner().run(request); out && out->succeeded()) git_odb_refresh(odb.get());
    git_error_clear();
}

void fetch_promised_blobs(git_repository* repo, git_diff* diff, bool new_sides_stored) {
    if (repo == nullptr || diff == nullptr || !has_promisor_remote(repo)) return;
    std::vector<git_oid> blobs;
    // Submodule entries are left out because their id is a commit of another repository; a missing
    // side, with mode 0, is left out too.
    const auto blob = [](const git_diff_file& side) {
        return side.mode == GIT_FILEMODE_BLOB || side.mode == GIT_FILEMODE_BLOB_EXECUTABLE ||
               side.mode == GIT_FILEMODE_LINK;
    };
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (blob(d->old_file)) blobs.push_back(d->old_file.id);
        // `new_sides_stored` is false when the new side is the working tree, whose content need
        // not be in the object database.
        if (new_sides_stored && blob(d->new_file)) blobs.push_back(d->new_file.id);
    }
    fetch_promised_blobs(repo, blobs);
}

std::optional<std::string> not_present_reason(git_repository* repo, const git_oid& id) {
    git_odb* raw = nullptr;
    // No reason is given either when the object is there or when the question cannot be answered,
    // so an empty result does not prove presence.
    if (repo == nullptr || git_oid_is_zero(&id) || git_repository_odb(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    // The place that fetches answers no question of presence: only what is stored counts.
    const bool present = git_odb_exists(odb.get(), &id) != 0;
    git_error_clear();
    if (present) return std::nullopt;
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    if (const auto remote = promisor_remote(repo))
        return fmt::format("not present in this partial clone: could not fetch {} from promisor remote '{}'", hex,
                           *remote);
    return fmt::format("not present in the repository: unable to read {}", hex);
}

std::optional<std::string> not_present_reason(git_repository* repo, const git_diff_delta* delta, bool new_side_stored) {
    const auto stored = [](const git_diff_file& side) {
        return side.mode != 0 && side.mode != GIT_FILEMODE_COMMIT && side.mode != GIT_FILEMODE_TREE;
    };
    // The old side is tested first and its reason wins. For an added file that side has mode 0 and
    // is skipped.
    if (stored(delta->old_file))
        if (auto reason = not_present_reason(repo, delta->old_file.id)) return reason;
    if (new_side_stored && stored(delta->new_file)) return not_present_reason(repo, delta->new_file.id);
    return std::nullopt;
}

// The chain keeps the address of this object, so it must stay where it was built.
BlobsTakenFromTrees::BlobsTakenFromTrees(std::vector<git_oid> blobs)
    : blobs_(std::move(blobs)), outer_(std::exchange(innermost, this)) {}

// Scopes must end in the reverse order of their start and on the same thread, or `innermost` would
// point at the wrong list.
BlobsTakenFromTrees::~BlobsTakenFromTrees() { innermost = outer_; }

bool BlobsTakenFromTrees::holds(const git_oid* id) {
    if (innermost == nullptr) return false;
    // Only the innermost list is searched: while a nested scope lives, the ids of the outer ones
    // do not count.
    return std::ranges::any_of(innermost->blobs_, [&](const git_oid& b) { return git_oid_equal(&b, id) != 0; });
}

void read_promised_objects(git_repository* repo) {
    if (repo == nullptr || !has_promisor_remote(repo)) return;
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        git_error_clear();
        return;
    }
    // This releases only the reference taken here; the repository keeps the database, and the
    // backend with it.
    const std::unique_ptr<git_odb, void (*)(git_odb*)> owned(odb, git_odb_free);
    auto* backend = new PromisorBackend{};
    git_odb_init_backend(&backend->backend, GIT_ODB_BACKEND_VERSION);
    backend->gitdir = git_repository_path(repo);
    // `exists` stays unset on purpose of the presence tests above: with it, asking whether an
    // object is stored could start a fetch.
    backend->backend.read = read_promised;
    backend->backend.read_header = read_promised_header;
    backend->backend.free = free_backend;
    // After every other place, the alternates too: only what none of them holds is fetched.
    if (git_odb_add_alternate(odb, &backend->backend, -1) != 0) {
        git_error_clear();
        // A backend that was not added has no other owner, so it is freed here; after success
        // deleting it would free it twice.
        delete backend;
    }
}

}  // namespace lurvik
