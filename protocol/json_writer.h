#pragma once
// Writes JSON text in record (declaration) order, compact or indented by two spaces.
// Escapes only what JSON requires; non-ASCII text, '/' and U+007F pass unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace lurvik::proto {

// Appends `s` as a JSON string literal (with quotes).
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
public:
    explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool v);
    void number(std::int64_t v);
    void number(std::uint64_t v);
    void string(std::string_view v);
    // Pre-formed JSON text (already valid) written as one value.
    void raw(std::string_view json);

private:
    void before_value();
    void newline();

    std::string& out_;
    bool pretty_;
    int depth_ = 0;
    bool first_ = true;       // no element written yet in the current container
    bool after_key_ = false;  // a key was just written
};

}  // namespace lurvik::proto
