/** The component kit: Ark UI's headless components on the style recipes. */
export { createStyleContext, type PartProps, type SlotRecipeFn, type StyleContext } from "./style-context";
export {
  Button,
  CloseButton,
  IconButton,
  Loader,
  Spinner,
  type ButtonProps,
  type LoaderProps,
  type SpinnerPlacement,
  type SpinnerProps,
} from "./button";
export {
  NativeSelect,
  ProgressBar,
  SegmentedControl,
  Switch,
  clampProgress,
  type NativeSelectProps,
  type ProgressBarProps,
  type SegmentedControlProps,
  type SegmentedItem,
  type SwitchProps,
} from "./controls";
export { FieldErrorText, FieldHelperText, FieldLabel, FieldRoot, Input, type InputProps } from "./field";
export {
  DialogBackdrop,
  DialogBody,
  DialogCloseTrigger,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
} from "./dialog";
export {
  MenuContent,
  MenuContextTrigger,
  MenuItem,
  MenuPositioner,
  MenuRoot,
  MenuSeparator,
  MenuTrigger,
  PopoverContent,
  PopoverPositioner,
  PopoverRoot,
  PopoverTrigger,
  type MenuItemProps,
} from "./menu";
export { AlertContent, AlertDescription, AlertRoot, AlertTitle } from "./alert";
export { Tooltip, type TooltipProps, type TriggerAttributes, type TriggerProps } from "./tooltip";
export { Toaster, appToaster, type ToastOptions, type ToastType } from "./toaster";
export { Portal } from "solid-js/web";
