/**
 * Menus and popovers on their recipes. A menu opens 8px below the start of
 * its trigger and a popover 8px below its middle unless told otherwise.
 */
import { mergeProps, splitProps } from "solid-js";
import { Menu } from "@ark-ui/solid/menu";
import { Popover } from "@ark-ui/solid/popover";
import { menu, popover } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const menuContext = createStyleContext(menu);

type MenuRootProps = Parameters<typeof Menu.Root>[0] & { size?: "xs" | "sm" | "md" | "lg" | "xl" };

const StyledMenuRoot = menuContext.withRootProvider(Menu.Root);

export function MenuRoot(props: MenuRootProps) {
  const merged = mergeProps({ positioning: { placement: "bottom-start" as const, gutter: 8 } }, props);
  return <StyledMenuRoot {...merged} />;
}
export const MenuTrigger = menuContext.withContext(Menu.Trigger, "trigger", { name: "MenuTrigger" });
export const MenuContextTrigger = menuContext.withContext(Menu.ContextTrigger, "contextTrigger", {
  name: "MenuContextTrigger",
});
export const MenuPositioner = menuContext.withContext(Menu.Positioner, "positioner", { name: "MenuPositioner" });
export const MenuContent = menuContext.withContext(Menu.Content, "content", { name: "MenuContent" });
export const MenuSeparator = menuContext.withContext(Menu.Separator, "separator", { name: "MenuSeparator" });

const StyledMenuItem = menuContext.withContext(Menu.Item, "item", { name: "MenuItem" });

export type MenuItemProps = Parameters<typeof StyledMenuItem>[0] & {
  /** Written to `data-tone`; the recipe colours "danger". */
  tone?: string;
};

export function MenuItem(props: MenuItemProps) {
  const [local, rest] = splitProps(props, ["tone"]);
  return <StyledMenuItem {...rest} data-tone={local.tone} />;
}

const popoverContext = createStyleContext(popover);
const StyledPopoverRoot = popoverContext.withRootProvider(Popover.Root);

export function PopoverRoot(props: Parameters<typeof Popover.Root>[0]) {
  const merged = mergeProps({ positioning: { placement: "bottom" as const, gutter: 8 } }, props);
  return <StyledPopoverRoot {...merged} />;
}
export const PopoverTrigger = popoverContext.withContext(Popover.Trigger, "trigger", { name: "PopoverTrigger" });
export const PopoverPositioner = popoverContext.withContext(Popover.Positioner, "positioner", {
  name: "PopoverPositioner",
});
export const PopoverContent = popoverContext.withContext(Popover.Content, "content", { name: "PopoverContent" });
