/*
 * Turns a Sparkle update feed into a list of releases, highest build first, and tells whether one
 * of them is newer than the running version. The text is made valid UTF-8 and parsed with pugixml;
 * FeedWalker then collects the raw strings of each item in document order. Only after the walk are
 * they trimmed, items without a download URL or signature dropped, and the rest sorted. The
 * signature is passed on as text for the caller.
 */
#include "update/appcast.h"

#include <algorithm>
#include <pugixml.hpp>

#include "base/text_utf8.h"
#include "update/release_order.h"
#include "update/semantic_version.h"

namespace lurvik::desktop {

namespace {

struct RawAppcastItem {
    std::string title, description, version_text, short_version_text, enclosure_url, enclosure_signature;
    std::uint64_t enclosure_length = 0;
};

// Adds rather than assigns, because the text of one element can come in several nodes: "1."
// followed by a CDATA section "2" gives "1.2". Prefixes are compared as written, since pugixml
// does not resolve namespaces.
void append_tag_text(RawAppcastItem& item, std::string_view element, std::string_view text) {
    if (element == "title") item.title += text;
    else if (element == "description") item.description += text;
    else if (element == "sparkle:version") item.version_text += text;
    else if (element == "sparkle:shortVersionString") item.short_version_text += text;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The signature counts under any prefix but not without one, and the last match wins. A length
// that is no number leaves the earlier value, 0 at first, and does not rule the item out.
void read_enclosure_attrs(const pugi::xml_node& enclosure, RawAppcastItem& item) {
    for (const auto& attr : enclosure.attributes()) {
        std::string_view name = attr.name();
        std::string value(trim_white_space(attr.value()));
        if (name == "url") {
            item.enclosure_url = value;
        } else if (name == "length") {
            if (auto n = parse_build_number(value)) item.enclosure_length = *n;
        } else if (name == "sparkle:edSignature" || ends_with(name, ":edSignature")) {
            item.enclosure_signature = value;
        }
    }
}

// Walks the document in order the way a stream reader meets it: the open item, the
// innermost element opened inside it, and the text that element collects.
class FeedWalker {
public:
    std::vector<RawAppcastItem> finished;

    void walk(const pugi::xml_node& node) {
        for (const auto& child : node.children()) {
            switch (child.type()) {
                case pugi::node_element: element(child); break;
                case pugi::node_pcdata:
                case pugi::node_cdata:
                    // Text directly inside an item, such as the blanks between its elements, has
                    // no current element and is dropped.
                    if (open_ && current_) append_tag_text(*open_, *current_, child.value());
                    break;
                default: break;
            }
        }
    }

private:
    void element(const pugi::xml_node& e) {
        std::string_view name = e.name();
        if (!e.first_child()) {
            // Without content it reads as a self-closing element.
            if (name == "enclosure" && open_) read_enclosure_attrs(e, *open_);
            // Leaves `current_` alone, so text after a "<br/>" in a description is still
            // collected. An empty "<item/>" yields no item.
            return;
        }
        if (name == "item") {
            open_.emplace();
            current_.reset();
        } else if (open_) {
            // Only the innermost name is kept, with no stack behind it. In
            // "<description>a<b>x</b>c</description>" the "a" is collected, "x" belongs to b, and
            // "c" comes when no element is current, so both are dropped.
            current_ = std::string(name);
            if (name == "enclosure") read_enclosure_attrs(e, *open_);
        }
        walk(e);
        if (name == "item") {
            // An item nested in another has already been finished and has cleared `open_`, so the
            // outer one adds nothing.
            if (open_) finished.push_back(std::move(*open_));
            open_.reset();
            current_.reset();
        } else if (current_ && *current_ == name) {
            current_.reset();
        }
    }

    std::optional<RawAppcastItem> open_;
    std::optional<std::string> current_;
};

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

}  // namespace

DesktopResult<std::vector<AppcastItem>> parse_appcast_xml(std::string_view text) {
    std::string valid = lossy_utf8(text);
    pugi::xml_document doc;
    // The default options drop text nodes made of blanks only; keeping them preserves a blank
    // between two CDATA sections and makes an element that holds only blanks count as having
    // content.
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    auto loaded = doc.load_buffer(valid.data(), valid.size(), options, pugi::encoding_utf8);
    if (!loaded) return fail(std::string("invalid appcast XML: ") + loaded.description());
    FeedWalker walker;
    walker.walk(doc);

    std::vector<AppcastItem> items;
    for (const auto& raw : walker.finished) {
        // Both were trimmed when read, so values of blanks alone are dropped here too.
        if (raw.enclosure_url.empty() || raw.enclosure_signature.empty()) continue;
        AppcastItem item;
        item.build = parse_build_number(trimmed(raw.version_text));
        item.version = trimmed(raw.short_version_text);
        if (item.version.empty()) {
            std::string title = trimmed(raw.title);
            // The title stands in for a missing short version: "Version 2.1" loses its first 8
            // characters and gives "2.1", while any other title is used whole.
            if (title.rfind("Version ", 0) == 0) title = trimmed(title.substr(8));
            item.version = title;
        }
        if (auto notes = trimmed(raw.description); !notes.empty()) item.notes = notes;
        item.url = raw.enclosure_url;
        item.signature = raw.enclosure_signature;
        item.length = raw.enclosure_length;
        items.push_back(std::move(item));
    }
    // A missing build counts as 0 and sorts behind the positive ones: builds 7, none, 9 become 9,
    // 7, none. The sort is stable, so items with equal builds keep the order of the feed.
    std::stable_sort(items.begin(), items.end(), [](const AppcastItem& a, const AppcastItem& b) {
        return a.build.value_or(0) > b.build.value_or(0);
    });
    return items;
}

bool is_remote_newer(std::string_view current_version, std::optional<std::uint64_t> current_build,
                     const AppcastItem& item) {
    return is_newer_release({std::string(current_version), current_build}, {item.version, item.build});
}

}  // namespace lurvik::desktop
