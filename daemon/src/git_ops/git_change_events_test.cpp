/*
 * Pins the JSON of each event list, and with it the field names and the order. wire puts one event
 * on a line, so a missing, extra or misplaced event changes the joined string and fails the
 * comparison.
 */
#include "git_ops/git_change_events.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

// The events of each route as they appear on the wire, in order.
std::string wire(const std::vector<proto::events::ServerEvent>& events) {
    std::string out;
    for (const auto& e : events) out += proto::to_json(e) + "\n";
    return out;
}

TEST(GitChangeEvents, EachRouteEmitsItsEventsInOrder) {
    EXPECT_EQ(wire(events_after_index_change()),
              "{\"type\":\"GitStateChanged\"}\n"
              "{\"type\":\"ReviewStateChanged\",\"payload\":{\"file_path\":null}}\n");
    // The pattern *.md comes through as given: the paths are not expanded.
    EXPECT_EQ(wire(events_after_discard({"b.txt", "*.md"})),
              "{\"type\":\"FsChanged\",\"payload\":{\"paths\":[\"b.txt\",\"*.md\"]}}\n"
              "{\"type\":\"GitStateChanged\"}\n"
              "{\"type\":\"ReviewStateChanged\",\"payload\":{\"file_path\":null}}\n");
    // An empty request still gives three events, with an empty array rather than null.
    EXPECT_EQ(wire(events_after_discard({})),
              "{\"type\":\"FsChanged\",\"payload\":{\"paths\":[]}}\n"
              "{\"type\":\"GitStateChanged\"}\n"
              "{\"type\":\"ReviewStateChanged\",\"payload\":{\"file_path\":null}}\n");
}

TEST(GitChangeEvents, HunkActionReportsTheFileOnlyWhenItHasAHash) {
    const proto::git::HunkActionReq req{"src/a.rs", "patch", proto::git::HunkActionKind::Stage};
    // The reply holds the old and the new hash; abc reaches the event, old does not.
    EXPECT_EQ(wire(events_after_hunk_action(req, {std::string("old"), std::string("abc")})),
              "{\"type\":\"FileExternalModified\",\"payload\":{\"path\":\"src/a.rs\",\"disk_hash\":\"abc\"}}\n"
              "{\"type\":\"GitStateChanged\"}\n"
              "{\"type\":\"ReviewStateChanged\",\"payload\":{\"file_path\":\"src/a.rs\"}}\n");
    EXPECT_EQ(wire(events_after_hunk_action(req, {std::string("old"), std::nullopt})),
              "{\"type\":\"GitStateChanged\"}\n"
              "{\"type\":\"ReviewStateChanged\",\"payload\":{\"file_path\":\"src/a.rs\"}}\n");
}

}  // namespace
}  // namespace lurvik
