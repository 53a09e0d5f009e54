export { ReviewView } from "../../review/ReviewView";
