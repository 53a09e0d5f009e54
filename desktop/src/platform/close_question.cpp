#include "platform/close_question.h"

#include <fmt/format.h>

#include <string_view>

namespace lurvik::desktop {

namespace {

// The page names a review note being written as "review note on {file}": it is counted apart
// from the files, so that the heading does not call it one.
constexpr std::string_view kNotePrefix = "review note on ";

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

CloseQuestionText close_question_text(const std::vector<std::string>& unsaved) {
    constexpr const char* kLost = "If you don’t save, your changes will be lost.";
    if (unsaved.size() == 1)
        return {fmt::format("Save changes to “{}” before closing?", unsaved.front()), kLost, "_Save"};
    std::string detail;
    std::size_t notes = 0;
    for (const auto& item : unsaved) {
        detail += item + "\n";
        if (item.starts_with(kNotePrefix)) ++notes;
    }
    const std::size_t files = unsaved.size() - notes;
    std::string what;
    if (files > 0) what = counted(files, "file", "files");
    if (files > 0 && notes > 0) what += " and ";
    if (notes > 0) what += counted(notes, "review note", "review notes");
    return {fmt::format("Save changes to {} before closing?", what), detail + "\n" + kLost, "_Save All"};
}

}  // namespace lurvik::desktop
