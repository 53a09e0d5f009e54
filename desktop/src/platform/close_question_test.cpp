#include "platform/close_question.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

TEST(CloseQuestion, NamesTheFileOrCountsAndListsThem) {
    struct Case {
        std::vector<std::string> unsaved;
        CloseQuestionText said;
    } cases[] = {
        {{"src/main.cc"},
         {"Save changes to “src/main.cc” before closing?", "If you don’t save, your changes will be lost.", "_Save"}},
        {{"src/main.cc", "README.md"},
         {"Save changes to 2 files before closing?",
          "src/main.cc\nREADME.md\n\nIf you don’t save, your changes will be lost.", "_Save All"}},
    };
    for (const auto& c : cases) {
        auto text = close_question_text(c.unsaved);
        EXPECT_EQ(text.heading, c.said.heading);
        EXPECT_EQ(text.detail, c.said.detail);
        EXPECT_EQ(text.save_label, c.said.save_label);
    }
}

}  // namespace
}  // namespace lurvik::desktop
