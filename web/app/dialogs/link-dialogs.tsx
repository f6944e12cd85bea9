/**
 * The two small forms the visual editor opens on one of its nodes: the note
 * link's target and label, and a date token's value. Each sends the user's
 * answer back through its `onApply`; closing it any other way cancels the
 * editor's session.
 */
import { createSignal, Show, type JSX } from "solid-js";
import type { DateTokenEdit, WikiLinkEdit } from "../../editor/sessions";
import {
  Button,
  DialogBackdrop,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
  FieldErrorText,
  FieldLabel,
  FieldRoot,
  Input,
} from "../../ui";
import { wikiLinkAnswer, type WikiLinkAnswer } from "./link-edits";

const DATE_FIELDS: Record<DateTokenEdit["kind"], { label: string; type: string }> = {
  date: { label: "Date", type: "date" },
  time: { label: "Time", type: "time" },
  datetime: { label: "Date and time", type: "datetime-local" },
};

function EditorFormDialog(props: {
  title: string;
  description: string;
  finalFocusEl: () => HTMLElement | null | undefined;
  onCancel: () => void;
  onSubmit: () => void;
  applyDisabled?: boolean;
  children: JSX.Element;
}) {
  let body: HTMLDivElement | undefined;
  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onCancel()}
      initialFocusEl={() => body?.querySelector("input") ?? null}
      finalFocusEl={() => props.finalFocusEl() ?? null}
    >
      <DialogBackdrop />
      <DialogPositioner>
        <DialogContent class="editor-form-dialog">
          <form
            onSubmit={(event) => {
              event.preventDefault();
              props.onSubmit();
            }}
          >
            <DialogHeader>
              <DialogTitle>{props.title}</DialogTitle>
              <DialogDescription>{props.description}</DialogDescription>
            </DialogHeader>
            <DialogBody class="editor-form-dialog-body" ref={body}>
              {props.children}
            </DialogBody>
            <DialogFooter>
              <Button type="button" variant="quiet" onClick={() => props.onCancel()}>
                Cancel
              </Button>
              <Button type="submit" variant="primary" disabled={props.applyDisabled ?? false}>
                Apply
              </Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

export function WikiLinkEditDialog(props: {
  session: WikiLinkEdit;
  finalFocusEl: () => HTMLElement | null | undefined;
  onCancel: () => void;
  onApply: (answer: WikiLinkAnswer) => void;
}) {
  const [target, setTarget] = createSignal(props.session.target);
  const [label, setLabel] = createSignal(props.session.label ?? "");
  const answer = () => wikiLinkAnswer(props.session.id, target(), label());
  return (
    <EditorFormDialog
      title="Edit note link"
      description="Choose the note or heading this link opens, and optionally change its visible text."
      finalFocusEl={props.finalFocusEl}
      onCancel={props.onCancel}
      onSubmit={() => {
        const value = answer();
        if (value) props.onApply(value);
      }}
      applyDisabled={answer() === undefined}
    >
      <FieldRoot>
        <FieldLabel>Note or heading</FieldLabel>
        <Input value={target()} onInput={(event) => setTarget(event.currentTarget.value)} />
      </FieldRoot>
      <FieldRoot>
        <FieldLabel>
          Label <span class="secondary-copy">(optional)</span>
        </FieldLabel>
        <Input value={label()} onInput={(event) => setLabel(event.currentTarget.value)} />
      </FieldRoot>
    </EditorFormDialog>
  );
}

export function DateTokenEditDialog(props: {
  session: DateTokenEdit;
  initialValue: string;
  finalFocusEl: () => HTMLElement | null | undefined;
  onCancel: () => void;
  /** An error text to show under the field, or nothing. */
  onApply: (value: string) => string | undefined;
}) {
  const [value, setValue] = createSignal(props.initialValue);
  const [error, setError] = createSignal<string>();
  const field = () => DATE_FIELDS[props.session.kind];
  return (
    <EditorFormDialog
      title={`Edit ${props.session.kind}`}
      description="Change the date or time shown in this note."
      finalFocusEl={props.finalFocusEl}
      onCancel={props.onCancel}
      onSubmit={() => setError(props.onApply(value()))}
    >
      <FieldRoot invalid={error() !== undefined}>
        <FieldLabel>{field().label}</FieldLabel>
        <Input
          type={field().type}
          value={value()}
          onInput={(event) => {
            setValue(event.currentTarget.value);
            setError(undefined);
          }}
        />
        <Show when={error()}>{(text) => <FieldErrorText>{text()}</FieldErrorText>}</Show>
      </FieldRoot>
    </EditorFormDialog>
  );
}
