// The document's first script, run before anything is painted (a classic script in its head,
// built on its own): the root takes the appearance the page will show, so that no frame
// shows the other one.
import { firstTheme } from "../bridge/firstTheme";

document.documentElement.setAttribute("data-theme", firstTheme(window));
