#pragma once
// Whether someone still waits for what this thread is doing: set by whoever hands the work out
// (the server, for a request whose client may leave), asked by waits that can last (for a
// repository another request holds), so that work nobody waits for any more gives up before it
// changes anything. Outside such work the answer is always yes.

#include <functional>

namespace lurvik {

// For the scope's life, `wanted` answers for this thread.
class StillWantedScope {
public:
    explicit StillWantedScope(std::function<bool()> wanted);
    ~StillWantedScope();
    StillWantedScope(const StillWantedScope&) = delete;
    StillWantedScope& operator=(const StillWantedScope&) = delete;

private:
    std::function<bool()> wanted_;
    const std::function<bool()>* outer_;
};

bool still_wanted();

}  // namespace lurvik
