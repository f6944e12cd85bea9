/**
 * Where the settings screen's Account tab mounts the account panel. The
 * panel (its sign-in, sign-up, reset and verification forms and the
 * signed-in identity) comes with the account service; until then this slot
 * takes the panel's props and shows nothing.
 */
export interface AccountPanelProps {
  /** The signed-in address, or nothing. */
  email: string | undefined;
  deviceName: string;
  onSignIn: (email: string, password: string) => Promise<void>;
  onSignUp: (email: string, password: string) => Promise<"signed-in" | "verification-required">;
  onRequestPasswordReset: (email: string) => Promise<void>;
  onRequestEmailVerification: (email: string) => Promise<void>;
  onSignOut: () => void;
  onDeviceNameChange: (name: string) => void;
}

export function AccountPanelSlot(_props: AccountPanelProps) {
  return <div class="tarnel-auth-panel" data-slot="account-panel" />;
}
