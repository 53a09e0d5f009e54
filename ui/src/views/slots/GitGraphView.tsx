export { GitGraphView } from "../../gitGraph/GitGraphView";
