#pragma once
// The temporary files the daemon's writes make in workspaces (named as base/temp_names.h
// says), each written down while it exists in a record in the daemon's data folder: its device,
// inode and path, and for an entry set aside the path it came from. The record is made before
// the file gets its name wherever the file exists before (an unnamed file, an entry renamed
// aside), else right after it is made, and goes once the file is renamed into place or removed.
// A start removes what a crash left where a record proves it the daemon's: the same path still
// leads to the same device and inode. A file of that form that no record names is the user's,
// and is left alone.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lurvik::fs_ops {

// The data folder's folder for the records.
inline constexpr std::string_view kWriteTempsFolder = "write-temps";

// Records are written to `folder` (made when missing) from now on; none before the first call.
void record_write_temps_in(const std::filesystem::path& folder);

// One temporary file written down as the daemon's while this lives; the record goes with it.
class WriteTemp {
public:
    WriteTemp() = default;
    // `file`: where the temporary file is (or is about to be named); `device`, `inode`: the
    // file's. `set_aside_from`: the entry it was renamed from, put back there by a start that
    // finds that place empty.
    static WriteTemp record(const std::filesystem::path& file, dev_t device, ino_t inode,
                            const std::filesystem::path& set_aside_from = {});

    WriteTemp(WriteTemp&& other) noexcept : record_(std::move(other.record_)) { other.record_.clear(); }
    WriteTemp& operator=(WriteTemp&& other) noexcept;
    WriteTemp(const WriteTemp&) = delete;
    WriteTemp& operator=(const WriteTemp&) = delete;
    ~WriteTemp() { forget(); }

    // The file is in place or removed: the record goes.
    void forget();

private:
    std::filesystem::path record_;
};

// What a start did with the records of processes that ended.
struct ClearedWriteTemps {
    std::vector<std::filesystem::path> removed;
    std::vector<std::filesystem::path> put_back;  // entries set aside, back where they were
    // Another file now at a recorded path (left alone), or a file that could not be looked at
    // (its record kept for the next start).
    std::vector<std::filesystem::path> kept;
};
// Removes the files `folder`'s records name whose process has ended and that are still the files
// it made, then the records. Only the process that owns the data folder may call it.
ClearedWriteTemps clear_write_temps_of_ended_processes(const std::filesystem::path& folder);

}  // namespace lurvik::fs_ops
