export { handleMenuCommand } from "../../shortcuts/menuCommands";
