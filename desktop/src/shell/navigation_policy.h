#pragma once
// Where a page of a window may go: its own origin's pages stay in the window, a clicked
// link to the web, mail or phone opens in the system's handler, and everything else
// (other addresses, new windows) is refused.

#include <string>

namespace lurvik::desktop {

enum class NavigationRequest { Navigation, NewWindow, Response };
enum class NavigationVerdict { Allow, Refuse, OpenOutside };

// `link_clicked`: the request comes from a click on a link (new windows only).
NavigationVerdict decide_navigation(NavigationRequest request, bool link_clicked, const std::string& uri);

}  // namespace lurvik::desktop
