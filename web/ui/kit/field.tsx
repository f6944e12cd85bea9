/**
 * Form fields: the field's parts on the field recipe and the text input on
 * the input recipe, which takes its id and its invalid and described-by
 * state from the enclosing field.
 */
import type { ComponentProps } from "solid-js";
import { Field } from "@ark-ui/solid/field";
import { styled } from "../generated/styled-system/jsx";
import { field, input } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const { withProvider, withContext } = createStyleContext(field);

export const FieldRoot = withProvider(Field.Root, "root");
export const FieldLabel = withContext(Field.Label, "label", { name: "FieldLabel" });
export const FieldHelperText = withContext(Field.HelperText, "helperText", { name: "FieldHelperText" });
/** Rendered only while the field is invalid; announced politely. */
export const FieldErrorText = withContext(Field.ErrorText, "errorText", {
  name: "FieldErrorText",
  defaultProps: { "aria-live": "polite" },
});

export const Input = styled(Field.Input, input);
export type InputProps = ComponentProps<typeof Input>;
