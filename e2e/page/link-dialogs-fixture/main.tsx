// The link and date dialogs on the product's style sheet, opened from a
// button so the focus has somewhere to return to. `window.__open(kind,
// session, initialValue)` opens one; what the dialogs send is recorded in
// `window.__calls`; `window.__answer` is what the date dialog's Apply answers.
import "../../../web/ui/design-system.css";
import { createSignal, Show } from "solid-js";
import { render } from "solid-js/web";
import type { DateTokenEdit, WikiLinkEdit } from "../../../web/editor/sessions";
import { DateTokenEditDialog, WikiLinkEditDialog } from "../../../web/app/dialogs";
import { applyDocumentTheme } from "../../../web/ui";

declare global {
  interface Window {
    __ready: boolean;
    __calls: unknown[];
    __answer: string | undefined;
    __open: (kind: "wiki" | "date", session: WikiLinkEdit | DateTokenEdit, initialValue?: string) => void;
  }
}

const query = new URLSearchParams(location.search);
applyDocumentTheme("editorial", query.get("scheme") === "dark" ? "dark" : "light");

const [wiki, setWiki] = createSignal<WikiLinkEdit>();
const [date, setDate] = createSignal<{ session: DateTokenEdit; initialValue: string }>();
let opener: HTMLButtonElement | undefined;
window.__calls = [];
window.__answer = undefined;
window.__open = (kind, session, initialValue = "") => {
  opener?.focus();
  if (kind === "wiki") setWiki(session as WikiLinkEdit);
  else setDate({ session: session as DateTokenEdit, initialValue });
};

render(
  () => (
    <main style={{ padding: "24px" }}>
      <button type="button" id="opener" ref={opener}>
        token
      </button>
      <Show when={wiki()} keyed>
        {(session) => (
          <WikiLinkEditDialog
            session={session}
            finalFocusEl={() => opener}
            onCancel={() => {
              window.__calls.push("cancel");
              setWiki(undefined);
            }}
            onApply={(answer) => void window.__calls.push(answer)}
          />
        )}
      </Show>
      <Show when={date()} keyed>
        {(state) => (
          <DateTokenEditDialog
            session={state.session}
            initialValue={state.initialValue}
            finalFocusEl={() => opener}
            onCancel={() => {
              window.__calls.push("cancel");
              setDate(undefined);
            }}
            onApply={(value) => {
              window.__calls.push(value);
              return window.__answer;
            }}
          />
        )}
      </Show>
    </main>
  ),
  document.getElementById("root")!,
);
window.__ready = true;
