// The component kit and the onboarding screen on the product's style sheet,
// for page checks and screenshots of what a person sees. The query picks
// the view (`kit`, `dialog`, `onboarding`) and the pair (`theme`, `scheme`).
import "../../../web/ui/design-system.css";
import { For } from "solid-js";
import { render } from "solid-js/web";
import { applyDocumentTheme, createI18n, I18nProvider, isEditorThemeId, localeBackend } from "../../../web/ui";
import { OnboardingScreen } from "../../../web/ui/onboarding";
import { ColorSchemeControl } from "../../../web/ui/theme-controls";
import {
  appToaster,
  Button,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
  FieldLabel,
  FieldRoot,
  Input,
  MenuContent,
  MenuItem,
  MenuPositioner,
  MenuRoot,
  MenuTrigger,
  Portal,
  Switch,
  Toaster,
} from "../../../web/ui/kit";

declare global {
  interface Window {
    __ready: boolean;
  }
}

const variants = ["solid", "outline", "ghost", "link", "subtle", "primary", "secondary", "quiet", "destructive"] as const;
const sizes = ["2xs", "xs", "sm", "md", "lg", "xl", "2xl"] as const;

const query = new URLSearchParams(location.search);
const view = query.get("view") ?? "kit";
const theme = query.get("theme") ?? "editorial";
const scheme = query.get("scheme") === "dark" ? "dark" : "light";
applyDocumentTheme(isEditorThemeId(theme) ? theme : "editorial", scheme);

function Buttons(props: { prefix: string }) {
  return (
    <For each={variants}>
      {(variant) => (
        <Button id={`${props.prefix}-${variant}`} variant={variant}>
          {variant}
        </Button>
      )}
    </For>
  );
}

function Kit() {
  return (
    <main style={{ padding: "24px", display: "grid", gap: "20px" }}>
      <p id="prose" style={{ "font-size": "16px", "line-height": "2.8", margin: "0" }}>
        Body text with buttons: <Buttons prefix="body" />
      </p>
      <div style={{ display: "flex", gap: "8px", "align-items": "center", "flex-wrap": "wrap" }}>
        <For each={sizes}>
          {(size) => (
            <Button id={`size-${size}`} variant="secondary" size={size}>
              {size}
            </Button>
          )}
        </For>
      </div>
      <div style={{ display: "flex", gap: "8px", "flex-wrap": "wrap" }}>
        <For each={variants}>
          {(variant) => (
            <Button variant={variant} disabled>
              {variant}
            </Button>
          )}
        </For>
      </div>
      <div id="segments">
        <ColorSchemeControl value="dark" onChange={() => {}} />
      </div>
      <Switch label="Open notes in source mode" checked />
      <FieldRoot style={{ "max-width": "320px" }}>
        <FieldLabel>Note name</FieldLabel>
        <Input placeholder="Untitled" />
      </FieldRoot>
      <MenuRoot open>
        <MenuTrigger style={{ "justify-self": "start" }}>Note actions</MenuTrigger>
        <Portal>
          <MenuPositioner>
            <MenuContent>
              <MenuItem value="rename" id="menu-rename">
                Rename
              </MenuItem>
              <MenuItem value="export">Export</MenuItem>
              <MenuItem value="delete" tone="danger">
                Delete
              </MenuItem>
            </MenuContent>
          </MenuPositioner>
        </Portal>
      </MenuRoot>
      <Toaster />
    </main>
  );
}

function Dialog() {
  return (
    <DialogRoot open closeOnEscape={false}>
      <DialogPositioner>
        <DialogContent id="dialog">
          <DialogHeader>
            <DialogTitle>Insert link</DialogTitle>
            <DialogDescription>Link text and where it points.</DialogDescription>
          </DialogHeader>
          <DialogBody id="dialog-body" style={{ gap: "12px" }}>
            <FieldRoot>
              <FieldLabel>Address</FieldLabel>
              <Input id="dialog-input" placeholder="https://" />
            </FieldRoot>
            <div style={{ display: "flex", gap: "6px", "flex-wrap": "wrap" }}>
              <Buttons prefix="dialog" />
            </div>
          </DialogBody>
          <DialogFooter>
            <Button variant="secondary">Cancel</Button>
            <Button>Insert</Button>
          </DialogFooter>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

function Onboarding() {
  return (
    <OnboardingScreen
      theme="editorial"
      schemePref={scheme}
      resolvedScheme={scheme}
      onThemeChange={() => {}}
      onSchemePrefChange={() => {}}
      onContinue={() => {}}
    />
  );
}

const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
render(
  () => (
    <I18nProvider i18n={i18n}>{view === "onboarding" ? <Onboarding /> : view === "dialog" ? <Dialog /> : <Kit />}</I18nProvider>
  ),
  document.getElementById("root")!,
);
if (view === "kit") {
  appToaster.create({
    id: "moved",
    title: "Moved to Trash",
    description: "Plan.md",
    type: "success",
    duration: Number.POSITIVE_INFINITY,
    action: { label: "Undo", onClick: () => {} },
  });
}
await document.fonts.ready;
window.__ready = true;
