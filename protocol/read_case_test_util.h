#pragma once
// A row of a reading table shared by the record tests: what is read and what must come out.

#include <gtest/gtest.h>

#include "protocol/json_record.h"

namespace lurvik::proto::testing {

struct ReadCase {
    const char* name;
    const char* text;
    const char* path;     // expected ReadError::path
    const char* message;  // nullptr: the read succeeds
};

template <class T>
void expect_read(const ReadCase& c) {
    auto r = from_json<T>(c.text);
    if (!c.message) {
        EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().to_string());
        return;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().path, c.path) << c.name;
}

}  // namespace lurvik::proto::testing
