export { HostProjectBrowser } from "../../dialogs/hostBrowser/HostProjectBrowser";
