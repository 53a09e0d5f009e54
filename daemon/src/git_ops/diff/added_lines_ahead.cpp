#include "git_ops/diff/added_lines_ahead.h"

#include <fcntl.h>

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "fs_ops/confined_entry.h"
#include "git_ops/diff/big_files.h"

namespace lurvik {

namespace {

// Below this many files a thread costs more than it saves.
constexpr std::size_t kFilesPerThread = 256;
// Files handed out at once: neighbours share a folder opened once.
constexpr std::size_t kBatch = 64;

// Reads files below the working tree, keeping the folder of the last one open.
class FolderReader {
public:
    explicit FolderReader(int top) : top_(top), folders_(top) {}

    WorkingFile read(std::string_view path, std::uint64_t threshold) {
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return read_working_file(top_, path, threshold);
        // Git keeps no file below a link: a link on the way leaves the file unread, as Gone.
        const int folder = folders_.folder_of(path);
        // Read from the top, as one at a time would, for the same answer.
        if (folder < 0) return read_working_file(top_, path, threshold);
        return read_working_file(folder, path.substr(slash + 1), threshold);
    }

private:
    int top_;
    fs_ops::KeptFolder folders_;
};

std::optional<AddedLines> lines_of(FolderReader& reader, const git_diff_delta& delta, const DiffNewSide& new_side) {
    WorkingFile file = reader.read(delta.new_file.path, new_side.big_from);
    switch (file.kind) {
        case WorkingFile::Kind::Big:
        case WorkingFile::Kind::Unreadable: return AddedLines{true, 0};
        case WorkingFile::Kind::NotAFile: return std::nullopt;
        case WorkingFile::Kind::Gone:
        case WorkingFile::Kind::Bytes: break;
    }
    auto binary = plain_added_bytes_binary(delta, file.bytes, new_side);
    if (!binary) {
        git_error_clear();
        return std::nullopt;
    }
    if (*binary) return AddedLines{true, 0};
    return AddedLines{false, for_each_patch_line(file.bytes, [](std::string_view) {})};
}

}  // namespace

std::vector<std::optional<AddedLines>> added_lines_ahead(git_diff* diff, const DiffNewSide& new_side,
                                                         const std::function<bool(const git_diff_delta*)>& listed) {
    const std::size_t n = git_diff_num_deltas(diff);
    std::vector<std::optional<AddedLines>> out(n);
    if (new_side.working_tree_of == nullptr) return out;
    const char* workdir = git_repository_workdir(new_side.working_tree_of);
    if (workdir == nullptr) return out;
    std::vector<std::size_t> plain;
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if ((!listed || listed(d)) && added_file_is_plain(d, new_side)) plain.push_back(i);
    }
    if (plain.empty()) return out;
    const fs_ops::UniqueFd top(::open(workdir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) return out;

    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        FolderReader reader(top.get());
        for (;;) {
            const std::size_t from = next.fetch_add(kBatch);
            if (from >= plain.size()) return;
            const std::size_t to = std::min(plain.size(), from + kBatch);
            for (std::size_t k = from; k < to; ++k)
                out[plain[k]] = lines_of(reader, *git_diff_get_delta(diff, plain[k]), new_side);
        }
    };
    const std::size_t threads =
        std::clamp<std::size_t>(plain.size() / kFilesPerThread, 1, std::max(1u, new_side.reading_threads));
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(drain);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the calling one takes what is left.
    }
    drain();
    for (auto& t : pool) t.join();
    return out;
}

}  // namespace lurvik
