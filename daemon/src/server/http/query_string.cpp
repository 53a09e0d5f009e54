/*
 * Splits a query string into decoded pairs and turns them into a JSON object of string members, so
 * a record reader made for JSON can read a URL too.
 */
#include "server/http/query_string.h"

#include "base/percent_decoding.h"
#include "base/text_utf8.h"

namespace lurvik {

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        auto key = part.substr(0, eq);
        // Only the first '=' divides, so "a=b=c" gives "a" and "b=c"; "a" alone gets an empty
        // value.
        auto value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        // Decoding after the split keeps an escaped "%26" or "%3D" as data.
        out.emplace_back(lossy_utf8(percent_decode(key, true)), lossy_utf8(percent_decode(value, true)));
    }
    return out;
}

proto::JsonNode query_node(std::string_view query) {
    proto::JsonNode node;
    node.kind = proto::JsonNode::Kind::Object;
    for (auto& [k, v] : parse_form_pairs(query)) {
        proto::JsonMember m;
        m.key = std::move(k);
        m.value.kind = proto::JsonNode::Kind::String;
        m.value.text = std::move(v);
        // Repeated keys stay separate members, so the reader can notice them.
        node.members.push_back(std::move(m));
    }
    return node;
}

}  // namespace lurvik
