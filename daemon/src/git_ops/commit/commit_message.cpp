/*
 * Turns a typed message into the text a commit stores, in three steps that share one MessageRules.
 * message_rules fills it from the configuration, message_file_text builds the text hooks may edit,
 * and committed_message cleans what they leave or refuses it. The order matters: for an automatic
 * comment character the second step writes its choice back into the rules, and the third relies on
 * it.
 */
#include "git_ops/commit/commit_message.h"

#include <fmt/format.h>

#include <algorithm>

#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace {

// The white space git's own character classes know.
bool git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether only white space and sign-off lines are left, as git judges an empty message.
bool only_sign_offs(std::string_view text) {
    constexpr std::string_view kSignOff = "Signed-off-by: ";
    // Each line is taken with its newline, and a last line without one still counts, so
    // "Signed-off-by: A\n \n" walks two lines and is judged empty.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eol = text.find('\n', i);
        eol = eol == std::string_view::npos ? text.size() : eol + 1;
        const std::string_view line = text.substr(i, eol - i);
        i = eol;
        if (line.starts_with(kSignOff)) continue;
        if (!std::all_of(line.begin(), line.end(), git_space)) return false;
    }
    return true;
}

// git's choice for "auto": the first of its candidates that no line starts with.
char chosen_comment(std::string_view text) {
    std::string candidates = "#;@!$%^&|:";
    // A text without '#' needs no scan. In "fix #12" the scan does run, but no line starts with
    // '#', so '#' is chosen all the same.
    if (text.find(candidates[0]) == std::string_view::npos) return candidates[0];
    const auto drop = [&](char c) {
        // A used candidate is blanked rather than erased, so the rest keep their order of
        // preference.
        if (const auto at = candidates.find(c); c != '\0' && at != std::string::npos) candidates[at] = ' ';
    };
    if (!text.empty()) drop(text[0]);
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r') drop(text[i + 1]);
    // When lines start with each of the ten candidates nothing is left, and the '\0' returned
    // makes committed_message refuse.
    const auto first = candidates.find_first_not_of(' ');
    return first == std::string::npos ? '\0' : candidates[first];
}

}  // namespace

Result<MessageRules> message_rules(git_config* config) {
    MessageRules rules;
    if (auto comment = config_string(config, "core.commentChar")) {
        // The length is tested first because std::equal reads as many characters of "auto" as the
        // value has.
        if (comment->size() == 4 && std::equal(comment->begin(), comment->end(), "auto", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            rules.choose_comment = true;
        else if (comment->size() == 1) rules.comment = (*comment)[0];
        else return unexpected(DaemonError::bad_request("core.commentChar should only be one character"));
    }
    if (auto cleanup = config_string(config, "commit.cleanup")) {
        // With no editor opened, "scissors" and "default" clean white space only.
        if (*cleanup == "verbatim") rules.cleanup = MessageRules::Cleanup::None;
        else if (*cleanup == "strip") rules.cleanup = MessageRules::Cleanup::All;
        else if (*cleanup == "whitespace" || *cleanup == "scissors" || *cleanup == "default")
            rules.cleanup = MessageRules::Cleanup::Space;
        else return unexpected(DaemonError::bad_request(fmt::format("Invalid cleanup mode {}", *cleanup)));
    }
    return rules;
}

std::string stripped_message(std::string_view text, const char* comment) {
    std::string out;
    std::size_t empties = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eol = text.find('\n', i);
        eol = eol == std::string_view::npos ? text.size() : eol + 1;
        std::string_view line = text.substr(i, eol - i);
        i = eol;
        // Comment lines go before blank ones are counted, so they do not split a blank run: with
        // '#', "a\n\n#x\n\nb" becomes "a\n\nb\n".
        if (comment != nullptr && !line.empty() && line[0] == *comment) continue;
        while (!line.empty() && git_space(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            ++empties;
            continue;
        }
        // Blank lines are only counted until a line with text follows, which is why leading and
        // trailing ones vanish and a run shrinks to one.
        if (empties > 0 && !out.empty()) out += '\n';
        empties = 0;
        out.append(line);
        out += '\n';
    }
    return out;
}

std::string message_file_text(std::string_view message, MessageRules& rules) {
    // As `-m` adds it: the message ends its last line.
    std::string text(message);
    if (!text.empty() && text.back() != '\n') text += '\n';
    // No comment character is passed even when comment lines are to go: hooks still see those
    // lines, and committed_message drops them later.
    if (rules.cleanup != MessageRules::Cleanup::None) text = stripped_message(text, nullptr);
    if (rules.choose_comment) rules.comment = chosen_comment(text);
    return text;
}

Result<std::string> committed_message(std::string_view text, const MessageRules& rules) {
    if (rules.choose_comment && rules.comment == '\0')
        return unexpected(DaemonError::bad_request(
            "unable to select a comment character that is not used\nin the current commit message"));
    std::string message(text);
    if (rules.cleanup == MessageRules::Cleanup::Space) message = stripped_message(text, nullptr);
    else if (rules.cleanup == MessageRules::Cleanup::All) message = stripped_message(text, &rules.comment);
    // Under None a message of mere spaces passes; only one of zero bytes is refused.
    if (rules.cleanup == MessageRules::Cleanup::None ? message.empty() : only_sign_offs(message))
        return unexpected(DaemonError::bad_request("Aborting commit due to empty commit message."));
    if (message.find('\0') != std::string::npos)
        return unexpected(DaemonError::bad_request("a NUL byte in commit log message not allowed."));
    return message;
}

}  // namespace lurvik
