/*
 * Checks the whole wording of the close question for lists of unsaved items: a single file is
 * named in the heading, longer lists are counted there and spelled out in the detail. Files and
 * review notes are counted apart, each with its own singular and plural.
 */
#include "platform/close_question.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

// In the third row three items less one note leave "2 files and 1 review note", though the detail
// still lists all three in the order given. With notes alone the heading leaves out files instead
// of saying "0 files".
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
        // The page's review notes being written are not counted as files.
        {{"src/main.cc", "README.md", "review note on src/main.cc"},
         {"Save changes to 2 files and 1 review note before closing?",
          "src/main.cc\nREADME.md\nreview note on src/main.cc\n\nIf you don’t save, your changes will be lost.",
          "_Save All"}},
        {{"review note on a.cc", "review note on b.cc"},
         {"Save changes to 2 review notes before closing?",
          "review note on a.cc\nreview note on b.cc\n\nIf you don’t save, your changes will be lost.", "_Save All"}},
        {{"src/main.cc", "review note on a.cc", "review note on b.cc"},
         {"Save changes to 1 file and 2 review notes before closing?",
          "src/main.cc\nreview note on a.cc\nreview note on b.cc\n\nIf you don’t save, your changes will be lost.",
          "_Save All"}},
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
