/*
 * Sorts each request of a page into allow, refuse or open outside; refusal is the answer wherever
 * no rule grants more.
 */
#include "shell/navigation_policy.h"

#include "page/app_scheme.h"
#include "platform/external_links.h"

namespace lurvik::desktop {

namespace {

bool allowed_in_page(const std::string& uri) {
    return is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
           uri.rfind("blob:" + std::string(kAppOrigin) + "/", 0) == 0;
}

}  // namespace

NavigationVerdict decide_navigation(NavigationRequest request, bool link_clicked, const std::string& uri) {
    switch (request) {
        case NavigationRequest::Response: return NavigationVerdict::Allow;
        case NavigationRequest::NewWindow:
            return link_clicked && opens_externally(uri) ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
        case NavigationRequest::Navigation:
            return allowed_in_page(uri) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
    }
    // Reached only by a value outside the enumerators.
    return NavigationVerdict::Refuse;
}

}  // namespace lurvik::desktop
