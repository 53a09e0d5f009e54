#pragma once
// Writes that keep a file's inode, made safe against a crash. A file with other hard links, or
// in a folder that takes no new entry, cannot be replaced by a rename: its bytes are written
// over where they are, and a write cut short would leave a mix of old and new under every name
// the file has. So before its first byte changes, the new content, what the write puts it over
// (the old bytes it overwrites, the old size and a hash of the rest) and what names the file
// (device and inode, workspace root and confined path) are kept, synced, in a record in the
// daemon's data folder; the record goes once the file is synced. A record left by a crash is
// finished when the daemon next starts, so the file ends with the new content, never a mix; but
// only while the file holds what the crash can have left: text written since always wins.

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fs_ops/confined_entry.h"

namespace lurvik::fs_ops {

// The data folder's folder for the records.
inline constexpr std::string_view kInPlaceWritesFolder = "in-place-writes";

class InPlaceWrites {
public:
    // The records are kept in `folder`, made owner-only on first use.
    explicit InPlaceWrites(std::filesystem::path folder);

    // Writes `content` over the existing regular file `target` (confined below `root`), keeping
    // its inode. Room for the content is reserved first where the file system can, and the
    // record is kept next: a full disk or data folder refuses the write before the file changed.
    // A write that fails after its first byte keeps its record, and says so. A failure to keep
    // the record names the data folder: the file's own disk may have room.
    VoidResult write(const std::filesystem::path& root, const ConfinedEntry& target, std::string_view content) const;

    // What became of one record a crash left.
    struct Interrupted {
        enum class Outcome {
            Finished,      // the file now holds the new content
            AlreadyWhole,  // the file held the new content already; the record is gone
            Dropped,       // the file is gone or is another file by now, or the record was damaged
            SetAside,      // the file holds other text by now: left alone, the record kept as `kept_as`
            Kept,          // not finished now (its workspace cannot be reached): tried at the next start
        };
        std::filesystem::path file;
        Outcome outcome;
        std::string reason;             // why it was not finished
        std::filesystem::path kept_as;  // where a record set aside is, never replayed again
    };
    // Finishes the writes that records left by a crash describe, each only where its path still
    // leads to the file recorded (the same device and inode) and the file holds the old content
    // with the new written over it from the start, by any length. Only the process that owns the
    // data folder may call it.
    std::vector<Interrupted> finish_interrupted() const;

private:
    std::filesystem::path folder_;
    mutable std::array<std::mutex, 16> turns_;  // one write per inode at a time
};

}  // namespace lurvik::fs_ops
