#pragma once
// The words of the question a window asks before it closes over unsaved edits, as GNOME
// applications ask it: the heading names the file (or how many), the detail lists them.

#include <string>
#include <vector>

namespace lurvik::desktop {

struct CloseQuestionText {
    std::string heading;
    std::string detail;
    // The button that saves: "Save" for one file, "Save All" for more (with its mnemonic).
    std::string save_label;
};

CloseQuestionText close_question_text(const std::vector<std::string>& unsaved);

}  // namespace lurvik::desktop
