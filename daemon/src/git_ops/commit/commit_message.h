#pragma once
// A commit's message as `git commit -m` builds it: the rules the configuration gives
// (commit.cleanup, core.commentChar), the text written for the message hooks, and the message
// taken from what they leave.

#include <git2.h>

#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

struct MessageRules {
    // What cleaning removes: nothing (verbatim), white space (whitespace, and the default with no
    // editor), or white space and comment lines (strip).
    enum class Cleanup { None, Space, All };
    Cleanup cleanup = Cleanup::Space;
    char comment = '#';
    bool choose_comment = false;  // core.commentChar "auto": one the message does not use
};

// The rules of `config`; a value git refuses is refused with git's words.
Result<MessageRules> message_rules(git_config* config);

// The message file's text for the message given (COMMIT_EDITMSG before the hooks). An "auto"
// comment character is chosen here, from this text, as git chooses it.
std::string message_file_text(std::string_view message, MessageRules& rules);

// The commit's message from the message file's text after the hooks: cleaned by the rules, and
// refused as git refuses it when nothing is left or it holds a NUL byte.
Result<std::string> committed_message(std::string_view text, const MessageRules& rules);

// git's stripspace: trailing white space of each line, blank lines at either end and repeated
// blank lines go, every line ends in a newline; with `comment`, lines starting with it go too.
std::string stripped_message(std::string_view text, const char* comment);

}  // namespace lurvik
