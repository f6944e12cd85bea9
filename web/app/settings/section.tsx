import type { JSX } from "solid-js";
import type { SettingsTab } from "../workspace";

/** One tab's section of the settings screen, named by its heading. */
export function Section(props: { tab: SettingsTab; class: string; heading: string; children: JSX.Element }) {
  return (
    <section class={`settings-section ${props.class}`.trim()} aria-labelledby={`settings-heading-${props.tab}`}>
      <h2 id={`settings-heading-${props.tab}`}>{props.heading}</h2>
      {props.children}
    </section>
  );
}
