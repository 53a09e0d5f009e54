#pragma once
// The page's last primary press, from which a drag region moves the window: the window
// manager is asked to move it only while that press is still held, and with the time of
// the pointer's latest event, as window managers want.

#include <optional>

namespace lurvik::desktop {

struct HeldPress {
    unsigned button = 0;
    int x_root = 0, y_root = 0;
    unsigned time = 0;
    bool operator==(const HeldPress&) const = default;
};

class PointerPress {
public:
    static constexpr unsigned kPrimaryButton = 1;

    // `single`: a press that is not part of a double or triple click.
    void pressed(unsigned button, bool single, int x_root, int y_root, unsigned time);
    void moved(unsigned time);
    void released(unsigned button);
    // The press while it is held, once: a move started from it ends the hold.
    std::optional<HeldPress> take_held();

private:
    HeldPress press_;
    bool held_ = false;
};

}  // namespace lurvik::desktop
