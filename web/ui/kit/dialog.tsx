/**
 * The modal dialog's parts on the dialog recipe. The root keeps the
 * recipe's defaults (size md, centred, outside scrolling, scale motion).
 */
import { Dialog } from "@ark-ui/solid/dialog";
import { ark } from "@ark-ui/solid/factory";
import { dialog } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const { withRootProvider, withContext } = createStyleContext(dialog);

export const DialogRoot = withRootProvider(Dialog.Root);
export const DialogBackdrop = withContext(Dialog.Backdrop, "backdrop", { name: "DialogBackdrop" });
export const DialogPositioner = withContext(Dialog.Positioner, "positioner", { name: "DialogPositioner" });
export const DialogContent = withContext(Dialog.Content, "content", { name: "DialogContent" });
export const DialogTitle = withContext(Dialog.Title, "title", { name: "DialogTitle" });
export const DialogDescription = withContext(Dialog.Description, "description", { name: "DialogDescription" });
export const DialogCloseTrigger = withContext(Dialog.CloseTrigger, "closeTrigger", { name: "DialogCloseTrigger" });
export const DialogHeader = withContext(ark.div, "header", { name: "DialogHeader" });
export const DialogBody = withContext(ark.div, "body", { name: "DialogBody" });
export const DialogFooter = withContext(ark.div, "footer", { name: "DialogFooter" });
