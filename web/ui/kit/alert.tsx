/** The alert: plain elements styled by the alert recipe (tone neutral unless given). */
import { ark } from "@ark-ui/solid/factory";
import { alert } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const { withProvider, withContext } = createStyleContext(alert);

export const AlertRoot = withProvider(ark.div, "root");
export const AlertContent = withContext(ark.div, "content", { name: "AlertContent" });
export const AlertTitle = withContext(ark.strong, "title", { name: "AlertTitle" });
export const AlertDescription = withContext(ark.p, "description", { name: "AlertDescription" });
