/**
 * The settings screen's Account tab: the account panel (account-panel.tsx)
 * and, signed in, the account's devices.
 */
import { For, Show } from "solid-js";
import { Button } from "../../ui";
import { AccountPanel as AccountPanelSlot, type AccountPanelProps } from "./account-panel";
import { Section } from "./section";

export type { AccountPanelProps };

/** A device registered to the signed-in account. */
export interface SettingsDevice {
  id: string;
  name: string;
  platform: string;
  /** Milliseconds since the Unix epoch. */
  lastSeenAt?: number;
  revokedAt?: number;
}

export interface AccountSettings extends AccountPanelProps {
  devices: readonly SettingsDevice[];
  currentDeviceId: string | undefined;
  onRevokeDevice: (device: SettingsDevice) => void;
}

/** How the platforms devices register with read; another value is shown as the service gives it. */
const PLATFORM_NAMES: Record<string, string> = {
  linux: "Linux",
  macos: "macOS",
  windows: "Windows",
  ios: "iOS",
  android: "Android",
};

function platformName(platform: string): string {
  const key = platform.trim().toLowerCase();
  return Object.hasOwn(PLATFORM_NAMES, key) ? PLATFORM_NAMES[key]! : platform;
}

/** The second line of a device row. */
export function deviceDetail(device: SettingsDevice): string {
  let seen: string;
  if (device.revokedAt !== undefined) seen = "revoked";
  else if (device.lastSeenAt !== undefined) seen = `seen ${new Date(device.lastSeenAt).toLocaleString()}`;
  else seen = "not connected";
  return `${platformName(device.platform)} · ${seen}`;
}

export function AccountTab(props: AccountSettings & { heading: string }) {
  return (
    <Section tab="account" class="" heading={props.heading}>
      <AccountPanelSlot
        email={props.email}
        offline={props.offline}
        deviceName={props.deviceName}
        onSignIn={props.onSignIn}
        onSignUp={props.onSignUp}
        onRequestPasswordReset={props.onRequestPasswordReset}
        onRequestEmailVerification={props.onRequestEmailVerification}
        onSignOut={props.onSignOut}
        onDeviceNameChange={props.onDeviceNameChange}
      />
      <Show when={props.email && props.devices.length > 0}>
        <h3 class="settings-subhead">Devices</h3>
        <div class="settings-source-list">
          <For each={props.devices}>
            {(device) => (
              <div class="settings-source-row">
                <div class="settings-source-name">
                  <span class="tree-name">
                    {device.name}
                    {device.id === props.currentDeviceId ? " (this device)" : ""}
                  </span>
                  <span class="settings-source-path">{deviceDetail(device)}</span>
                </div>
                <Show when={device.revokedAt === undefined}>
                  <Button size="sm" variant="outline" onClick={() => props.onRevokeDevice(device)}>
                    Revoke
                  </Button>
                </Show>
              </div>
            )}
          </For>
        </div>
      </Show>
    </Section>
  );
}
