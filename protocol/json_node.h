#pragma once
// A parsed JSON document that keeps what the record readers need and a general
// JSON value loses: members in their written order (duplicates included) and the
// byte offset where each value ends, for "at line L column C" in messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/expected.h"

namespace lurvik::proto {

struct JsonMember;

struct JsonNode {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    bool integral = false;            // Number: written without fraction or exponent
    std::string text;                 // String: the unescaped value; Number: its literal text
    std::vector<JsonNode> items;      // Array
    std::vector<JsonMember> members;  // Object, in written order
    std::uint32_t end = 0;            // offset just past the value in the source text

    bool is_null() const { return kind == Kind::Null; }
    // The first member with this key, or nullptr.
    const JsonNode* find(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    std::uint32_t key_end = 0;  // offset just past the key's closing quote
    JsonNode value;
};

// A syntax failure: the message without its position, and where reading stopped.
struct JsonSyntaxError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // The text nests deeper than the reader follows: well-formed as far as it was read.
    bool too_deep = false;
    std::string to_string() const;  // "{message} at line {line} column {column}"
};

// Parses one JSON value surrounded only by JSON white space.
Expected<JsonNode, JsonSyntaxError> parse_json(std::string_view text);

// Line and column (both from 1) of the byte just before `offset`, as a reader
// that stopped there would report it.
void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column);

}  // namespace lurvik::proto
