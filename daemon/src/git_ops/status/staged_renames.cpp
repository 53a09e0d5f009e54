#include "git_ops/status/staged_renames.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "git_ops/diff/big_files.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/status/blob_signatures.h"
#include "git_ops/status/git_similarity.h"

namespace lurvik {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Of several sources of the same blob, git weighs this many not yet taken.
constexpr std::size_t kIdenticalLookAhead = 100;
// A pair of one file name needs three quarters of the larger file.
constexpr int kSameNameScore = kDefaultRenameScore + (kMaxScore - kDefaultRenameScore) / 2;
// The best sources git keeps per destination while weighing them all.
constexpr std::size_t kCandidatesPerTarget = 4;
constexpr int kDefaultRenameLimit = 1000;

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool regular(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// Identical blobs pair when both are regular files (whatever their executable bit), else only
// when their modes are the same.
struct ExactKey {
    git_oid id;
    std::uint32_t mode;
    bool operator==(const ExactKey& o) const { return mode == o.mode && git_oid_equal(&id, &o.id) != 0; }
};
ExactKey exact_key(const RenameEnd& end) { return {end.id, regular(end.mode) ? 0u : end.mode}; }
struct ExactKeyHash {
    std::size_t operator()(const ExactKey& k) const {
        std::size_t h = k.mode;
        for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) ^ k.id.id[i];
        return h;
    }
};

// The sources of one blob not yet taken, in path order: a list that a taken source leaves at once,
// so many identical files cost no more than a few.
struct SourceLists {
    struct Ends {
        std::size_t head = kNone, tail = kNone;
    };
    std::unordered_map<ExactKey, Ends, ExactKeyHash> lists;
    std::vector<std::size_t> next, prev;

    explicit SourceLists(const std::vector<RenameEnd>& sources)
        : next(sources.size(), kNone), prev(sources.size(), kNone) {
        for (std::size_t s = 0; s < sources.size(); ++s) {
            Ends& l = lists[exact_key(sources[s])];
            prev[s] = l.tail;
            if (l.tail == kNone) l.head = s;
            else next[l.tail] = s;
            l.tail = s;
        }
    }
    void take(Ends& l, std::size_t s) {
        (prev[s] == kNone ? l.head : next[prev[s]]) = next[s];
        (next[s] == kNone ? l.tail : prev[next[s]]) = prev[s];
    }
};

// Whether git reads a file as binary when weighing it, as its `diff` attribute says: unset,
// set, or a driver whose diff.<driver>.binary is set. None leaves it to the content.
std::optional<bool> binary_by_attributes(git_repository* repo, const std::string& path) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, 0, path.c_str(), "diff") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (GIT_ATTR_IS_FALSE(value)) return true;
    if (GIT_ATTR_IS_TRUE(value)) return false;
    if (!GIT_ATTR_HAS_VALUE(value)) return std::nullopt;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> cfg(raw, git_config_free);
    return config_bool(cfg.get(), ("diff." + std::string(value) + ".binary").c_str());
}

// One end as the search weighs it: its size and pieces, read when first needed.
struct Weighed {
    const RenameEnd* end = nullptr;
    bool size_read = false;
    std::optional<std::uint64_t> size;
    bool signature_read = false;
    std::optional<BlobSignature> signature;
};

class Weigher {
public:
    explicit Weigher(git_repository* repo) : repo_(repo), big_from_(big_file_threshold(repo)) {}

    // Git's estimate of how much of the larger file the other holds; 0 for anything but two
    // regular files, and for a blob that cannot be read or is too big to read.
    int score(Weighed& source, Weighed& target, int minimum) {
        if (!regular(source.end->mode) || !regular(target.end->mode)) return 0;
        const auto a = size_of(source);
        const auto b = size_of(target);
        if (!a || !b) return 0;
        if (sizes_rule_out(*a, *b, minimum)) return 0;
        const auto& sa = signature_of(source);
        const auto& sb = signature_of(target);
        if (!sa || !sb) return 0;
        return blob_similarity_score(*sa, *a, *sb, *b);
    }

private:
    const std::optional<std::uint64_t>& size_of(Weighed& w) {
        if (!w.size_read) {
            w.size_read = true;
            w.size = stored_blob_size(repo_, &w.end->id);
            if (w.size && *w.size > big_from_) w.size.reset();
            git_error_clear();
        }
        return w.size;
    }
    const std::optional<BlobSignature>& signature_of(Weighed& w) {
        if (!w.signature_read) {
            w.signature_read = true;
            w.signature = blob_signature(repo_, w.end->id, binary_by_attributes(repo_, w.end->path));
        }
        return w.signature;
    }

    git_repository* repo_;
    std::uint64_t big_from_;
};

// One source weighed for one destination, ordered as git orders them: the higher score, then the
// same file name.
struct Candidate {
    int score = 0;
    bool same_name = false;
    std::size_t target = kNone, source = kNone;
};
// Whether `a` comes after `b` (an empty slot after any candidate).
bool worse(const Candidate& a, const Candidate& b) {
    if (a.target == kNone) return b.target != kNone;
    if (b.target == kNone) return false;
    if (a.score != b.score) return a.score < b.score;
    return !a.same_name && b.same_name;
}

}  // namespace

void add_rename_end(RenameEnds& ends, const git_diff_delta* d) {
    if (d->status == GIT_DELTA_DELETED && d->old_file.path != nullptr)
        ends.deleted.push_back({d->old_file.path, d->old_file.id, d->old_file.mode});
    else if (d->status == GIT_DELTA_ADDED && d->new_file.path != nullptr)
        ends.added.push_back({d->new_file.path, d->new_file.id, d->new_file.mode});
}

RenameEnds rename_ends(git_diff* head_to_index) {
    RenameEnds ends;
    const std::size_t n = git_diff_num_deltas(head_to_index);
    for (std::size_t i = 0; i < n; ++i) add_rename_end(ends, git_diff_get_delta(head_to_index, i));
    return ends;
}

namespace {

struct RenameLimitSetting {
    git_config_level_t level;
    bool status;
    std::int32_t value;
};

// The diff.renameLimit and status.renameLimit settings, in the order git reads them (system to
// worktree); ones that are no number are passed over.
std::vector<RenameLimitSetting> rename_limit_settings(git_repository* repo) {
    std::vector<RenameLimitSetting> read;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return read;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> cfg(raw, git_config_free);
    git_config_iterator* it = nullptr;
    if (git_config_iterator_glob_new(&it, cfg.get(), "^(diff|status)\\.renamelimit$") != 0) {
        git_error_clear();
        return read;
    }
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, it) == 0) {
        std::int32_t value = 0;
        if (entry->value == nullptr || git_config_parse_int32(&value, entry->value) != 0) {
            git_error_clear();
            continue;
        }
        read.push_back({entry->level, std::string_view(entry->name).starts_with("status."), value});
    }
    git_config_iterator_free(it);
    git_error_clear();
    std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.level < b.level; });
    return read;
}

}  // namespace

namespace {

// A diff.renames or status.renames setting as git reads it: a boolean, or "copies" ("copy"),
// which finds renames too; none when it is not set or no such value.
std::optional<bool> rename_setting(git_config* cfg, const char* name) {
    git_config_entry* raw = nullptr;
    if (git_config_get_entry(&raw, cfg, name) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config_entry, void (*)(git_config_entry*)> entry(raw, git_config_entry_free);
    if (entry->value == nullptr) return true;
    std::string value(entry->value);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    if (value == "copies" || value == "copy") return true;
    return config_value_bool(entry->value);
}

// Whether renames are paired: status.renames when `status` and it is set, else diff.renames, else
// yes.
bool pairs_renames(git_repository* repo, bool status) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return true;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> cfg(raw, git_config_free);
    if (status)
        if (auto set = rename_setting(cfg.get(), "status.renames")) return *set;
    return rename_setting(cfg.get(), "diff.renames").value_or(true);
}

}  // namespace

bool status_pairs_renames(git_repository* repo) { return pairs_renames(repo, true); }

bool diff_pairs_renames(git_repository* repo) { return pairs_renames(repo, false); }

int staged_rename_limit(git_repository* repo) {
    // status.renameLimit always takes, a diff.renameLimit only while nothing has.
    std::int32_t limit = -1;
    for (const auto& s : rename_limit_settings(repo))
        if (s.status || limit == -1) limit = s.value;
    return limit >= 0 ? limit : kDefaultRenameLimit;
}

int diff_rename_limit(git_repository* repo) {
    std::int32_t limit = kDefaultRenameLimit;
    for (const auto& s : rename_limit_settings(repo))
        if (!s.status) limit = s.value;
    return std::max(limit, 0);
}

Result<StagedRenames> find_staged_renames(git_repository* repo, const RenameEnds& ends) {
    if (!status_pairs_renames(repo)) return StagedRenames{};
    return find_renames(repo, ends, staged_rename_limit(repo));
}

Result<StagedRenames> find_renames(git_repository* repo, const RenameEnds& ends, int limit) {
    StagedRenames out;
    if (ends.deleted.empty() || ends.added.empty()) return out;
    const auto& sources = ends.deleted;
    const auto& targets = ends.added;
    std::vector<bool> source_taken(sources.size()), target_taken(targets.size());
    const auto pair = [&](std::size_t s, std::size_t t) {
        source_taken[s] = true;
        target_taken[t] = true;
        out.pairs.emplace_back(sources[s].path, targets[t].path);
    };

    // Exact renames.
    {
        SourceLists lists(sources);
        for (std::size_t t = 0; t < targets.size(); ++t) {
            auto found = lists.lists.find(exact_key(targets[t]));
            if (found == lists.lists.end() || found->second.head == kNone) continue;
            const std::string_view name = file_name(targets[t].path);
            std::size_t best = found->second.head;
            std::size_t looked = 0;
            for (std::size_t s = best; s != kNone && looked < kIdenticalLookAhead; s = lists.next[s], ++looked)
                if (file_name(sources[s].path) == name) {
                    best = s;
                    break;
                }
            lists.take(found->second, best);
            pair(best, t);
        }
    }
    out.exact = out.pairs.size();
    // The contents of those left are weighed: a partial clone fetches them together first.
    if (out.exact < sources.size() && out.exact < targets.size()) {
        std::vector<git_oid> left;
        for (std::size_t s = 0; s < sources.size(); ++s)
            if (!source_taken[s]) left.push_back(sources[s].id);
        for (std::size_t t = 0; t < targets.size(); ++t)
            if (!target_taken[t]) left.push_back(targets[t].id);
        fetch_promised_blobs(repo, left);
    }

    std::vector<Weighed> weighed_sources(sources.size()), weighed_targets(targets.size());
    for (std::size_t s = 0; s < sources.size(); ++s) weighed_sources[s].end = &sources[s];
    for (std::size_t t = 0; t < targets.size(); ++t) weighed_targets[t].end = &targets[t];
    Weigher weigher(repo);

    // Files of one file name, unique among the sources and among the destinations left.
    {
        std::unordered_map<std::string_view, std::size_t> source_names, target_names;
        const auto note = [](auto& names, std::string_view name, std::size_t i) {
            auto [it, fresh] = names.emplace(name, i);
            if (!fresh) it->second = kNone;
        };
        for (std::size_t s = 0; s < sources.size(); ++s)
            if (!source_taken[s]) note(source_names, file_name(sources[s].path), s);
        for (std::size_t t = 0; t < targets.size(); ++t)
            if (!target_taken[t]) note(target_names, file_name(targets[t].path), t);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            if (source_taken[s]) continue;
            const std::string_view name = file_name(sources[s].path);
            auto target = target_names.find(name);
            if (target == target_names.end() || target->second == kNone || source_names[name] != s) continue;
            const std::size_t t = target->second;
            if (target_taken[t]) continue;
            if (weigher.score(weighed_sources[s], weighed_targets[t], kSameNameScore) >= kSameNameScore) pair(s, t);
        }
    }

    // The rest, every source against every destination, unless there are more than git weighs.
    std::vector<std::size_t> sources_left, targets_left;
    for (std::size_t s = 0; s < sources.size(); ++s)
        if (!source_taken[s]) sources_left.push_back(s);
    for (std::size_t t = 0; t < targets.size(); ++t)
        if (!target_taken[t]) targets_left.push_back(t);
    if (sources_left.empty() || targets_left.empty()) return out;
    const auto most = static_cast<std::uint64_t>(std::max(limit, 0));
    if (most > 0 && static_cast<std::uint64_t>(sources_left.size()) * targets_left.size() > most * most) return out;
    std::vector<Candidate> best(targets_left.size() * kCandidatesPerTarget);
    for (std::size_t i = 0; i < targets_left.size(); ++i) {
        const std::size_t t = targets_left[i];
        Candidate* kept = &best[i * kCandidatesPerTarget];
        const std::string_view name = file_name(targets[t].path);
        for (const std::size_t s : sources_left) {
            const Candidate c{weigher.score(weighed_sources[s], weighed_targets[t], kDefaultRenameScore),
                              file_name(sources[s].path) == name, t, s};
            std::size_t worst = 0;
            for (std::size_t k = 1; k < kCandidatesPerTarget; ++k)
                if (worse(kept[k], kept[worst])) worst = k;
            if (worse(kept[worst], c)) kept[worst] = c;
        }
    }
    std::stable_sort(best.begin(), best.end(), [](const Candidate& a, const Candidate& b) { return worse(b, a); });
    for (const Candidate& c : best) {
        if (c.target == kNone || c.score < kDefaultRenameScore) break;
        if (target_taken[c.target] || source_taken[c.source]) continue;
        pair(c.source, c.target);
    }
    return out;
}

}  // namespace lurvik
