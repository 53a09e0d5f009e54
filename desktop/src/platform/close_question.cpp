#include "platform/close_question.h"

#include <fmt/format.h>

namespace lurvik::desktop {

CloseQuestionText close_question_text(const std::vector<std::string>& unsaved) {
    constexpr const char* kLost = "If you don’t save, your changes will be lost.";
    if (unsaved.size() == 1)
        return {fmt::format("Save changes to “{}” before closing?", unsaved.front()), kLost, "_Save"};
    std::string detail;
    for (const auto& file : unsaved) detail += file + "\n";
    return {fmt::format("Save changes to {} files before closing?", unsaved.size()), detail + "\n" + kLost,
            "_Save All"};
}

}  // namespace lurvik::desktop
