export { EditorArea } from "../../editor/EditorArea";
