#pragma once
// Moving entries to the user's Trash (the freedesktop.org Trash: a "files" folder holding the
// entries and an "info" folder with one .trashinfo record each, so file managers can restore).

#include <filesystem>
#include <memory>
#include <string>

#include "protocol/expected.h"

namespace lurvik {

class Trash {
public:
    virtual ~Trash() = default;
    // Moves the entry itself (a symbolic link is moved, not its target). The error is a
    // readable text.
    virtual Expected<Ok, std::string> move_to_trash(const std::filesystem::path& path) = 0;
};

// The home Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for entries on its volume,
// else the volume's own "$top/.Trash/$uid" or "$top/.Trash-$uid". Never copies across volumes.
class FreedesktopTrash final : public Trash {
public:
    // `home_trash`: the home Trash folder; empty means the standard place from the environment.
    explicit FreedesktopTrash(std::filesystem::path home_trash = {});
    Expected<Ok, std::string> move_to_trash(const std::filesystem::path& path) override;

private:
    std::filesystem::path home_trash_;
};

// The system's Trash as the daemon uses it.
Trash& system_trash();

}  // namespace lurvik
