/**
 * The account panel of the settings screen's Account tab. Signed out, it
 * shows a card with one of four forms (sign in, create account, reset the
 * password, wait for the e-mail verification); signed in, the identity: the
 * address, the device name and "Sign out".
 *
 * The panel sends no request itself: it validates its fields, calls the
 * callback it was given and turns every failure into one of its own texts.
 * Each request notes the edit counter when it starts; an answer that comes
 * back after the user changed a field is dropped.
 */
import { createEffect, createSignal, Match, on, Show, Switch, type JSX } from "solid-js";
import { Button, FieldErrorText, FieldHelperText, FieldLabel, FieldRoot, Input, useI18n } from "../../ui";
import {
  avatarLetter,
  classifyAuthError,
  emailFieldError,
  isVerificationError,
  MIN_PASSWORD_LENGTH,
  signInPasswordError,
  signUpPasswordErrors,
  type AuthFallbackKey,
  type AuthPanelMode,
} from "./account-panel-rules";

export interface AccountPanelProps {
  /** The signed-in address, or nothing. */
  email: string | undefined;
  /** Signed in on this device while the service has not answered yet: the identity shows, without the address. */
  offline?: boolean;
  deviceName: string;
  onSignIn: (email: string, password: string) => Promise<void>;
  onSignUp: (email: string, password: string) => Promise<"signed-in" | "verification-required">;
  onRequestPasswordReset: (email: string) => Promise<void>;
  onRequestEmailVerification: (email: string) => Promise<void>;
  onSignOut: () => void;
  onDeviceNameChange: (name: string) => void;
}

/** A text of the "auth" group with the address it names, if any. */
interface Message {
  key: string;
  email?: string;
  /** Set while an address was signed in: the identity shows it, the card does not. */
  signedIn?: boolean;
}

export function AccountPanel(props: AccountPanelProps) {
  const { t } = useI18n();
  const tr = (key: string, options?: Record<string, unknown>) => t(key, { ns: "common", ...options });

  const [email, setEmail] = createSignal("");
  const [password, setPassword] = createSignal("");
  const [confirmation, setConfirmation] = createSignal("");
  const [mode, setMode] = createSignal<AuthPanelMode>("sign-in");
  const [busy, setBusy] = createSignal(false);
  const [verificationAction, setVerificationAction] = createSignal<"complete" | "resend">();
  const [resetSent, setResetSent] = createSignal(false);
  const [error, setError] = createSignal<Message>();
  const [notice, setNotice] = createSignal<Message>();
  const [emailError, setEmailError] = createSignal("");
  const [passwordError, setPasswordError] = createSignal("");
  const [confirmationError, setConfirmationError] = createSignal("");
  let edits = 0;

  let emailInput: HTMLInputElement | undefined;
  let passwordInput: HTMLInputElement | undefined;
  let confirmationInput: HTMLInputElement | undefined;
  let verificationHeading: HTMLHeadingElement | undefined;

  const trimmedEmail = () => email().trim();
  const signedIn = () => Boolean(props.email) || props.offline === true;
  const messageText = (message: Message) => tr(message.key, { email: message.email });

  /** An edit of a field: earlier answers no longer apply, and old messages go. */
  const edited = () => {
    edits += 1;
    setError(undefined);
    setNotice(undefined);
  };

  const switchMode = (next: AuthPanelMode) => {
    setMode(next);
    setResetSent(false);
    setEmailError("");
    setPasswordError("");
    setConfirmationError("");
    setError(undefined);
    setNotice(undefined);
    setTimeout(() => emailInput?.focus(), 0);
  };

  // Signed out: the card that comes back keeps the address but not the
  // passwords, so that nobody signs in again with one click, and a wait for
  // the address's verification is over.
  createEffect(
    on(
      () => props.email,
      (address, before) => {
        if (!before || address) return;
        setPassword("");
        setConfirmation("");
        if (mode() === "verify") setMode("sign-in");
      },
      { defer: true },
    ),
  );

  const enterVerification = () => {
    setMode("verify");
    setTimeout(() => verificationHeading?.focus(), 0);
  };

  /**
   * Runs one request: busy while it runs, its outcome applied only when no
   * field changed meanwhile (`resolved` runs on every answer).
   */
  async function request<T>(
    call: () => Promise<T>,
    outcome: { resolved?: (answer: T) => void; done?: (answer: T) => void; failed: (failure: unknown) => void },
    action?: "complete" | "resend",
  ) {
    const started = edits;
    setVerificationAction(action);
    setBusy(true);
    setError(undefined);
    setNotice(undefined);
    try {
      const answer = await call();
      outcome.resolved?.(answer);
      if (edits === started) outcome.done?.(answer);
    } catch (failure) {
      if (edits === started) outcome.failed(failure);
    } finally {
      setBusy(false);
      setVerificationAction(undefined);
    }
  }

  const showFailure = (fallback: AuthFallbackKey) => (failure: unknown) =>
    setError({ key: classifyAuthError(failure, fallback), signedIn: signedIn() });

  const checkEmail = () => {
    const key = emailFieldError(email(), emailInput?.validity.typeMismatch ?? false);
    setEmailError(key);
    return key === "";
  };

  const signIn = (event: SubmitEvent) => {
    event.preventDefault();
    if (busy()) return;
    const emailOk = checkEmail();
    const passwordKey = signInPasswordError(password());
    setPasswordError(passwordKey);
    if (!emailOk) return emailInput?.focus();
    if (passwordKey) return passwordInput?.focus();
    const address = trimmedEmail();
    const typed = password();
    void request(() => props.onSignIn(address, typed), {
      failed: (failure) => (isVerificationError(failure) ? enterVerification() : showFailure("auth.signInFailed")(failure)),
    });
  };

  const signUp = (event: SubmitEvent) => {
    event.preventDefault();
    if (busy()) return;
    const emailOk = checkEmail();
    const errors = signUpPasswordErrors(password(), confirmation());
    setPasswordError(errors.password);
    setConfirmationError(errors.confirmation);
    if (!emailOk) return emailInput?.focus();
    if (errors.password) return passwordInput?.focus();
    if (errors.confirmation) return confirmationInput?.focus();
    const address = trimmedEmail();
    const typed = password();
    void request(() => props.onSignUp(address, typed), {
      resolved: () => setConfirmation(""),
      done: (answer) => {
        if (answer === "verification-required") enterVerification();
      },
      failed: showFailure("auth.createFailed"),
    });
  };

  const sendReset = (event: SubmitEvent) => {
    event.preventDefault();
    if (busy()) return;
    if (!checkEmail()) return emailInput?.focus();
    const address = trimmedEmail();
    setResetSent(false);
    void request(() => props.onRequestPasswordReset(address), {
      done: () => setResetSent(true),
      failed: showFailure("auth.resetFailed"),
    });
  };

  const completeVerification = () => {
    if (busy()) return;
    const address = trimmedEmail();
    const typed = password();
    void request(() => props.onSignIn(address, typed), { failed: showFailure("auth.verificationFailed") }, "complete");
  };

  const resendVerification = () => {
    if (busy()) return;
    const address = trimmedEmail();
    void request(
      () => props.onRequestEmailVerification(address),
      {
        done: () => setNotice({ key: "auth.verificationResent", email: address }),
        failed: showFailure("auth.verificationFailed"),
      },
      "resend",
    );
  };

  const useDifferentEmail = () => {
    edits += 1;
    setPassword("");
    setConfirmation("");
    switchMode("sign-up");
  };

  // Parts shared by the forms.

  const emailField = () => (
    <FieldRoot invalid={emailError() !== ""} disabled={busy()}>
      <FieldLabel>{tr("auth.email")}</FieldLabel>
      <Input
        ref={(element: HTMLInputElement) => (emailInput = element)}
        type="email"
        autocomplete="username"
        placeholder={tr("auth.emailPlaceholder")}
        value={email()}
        onInput={(event) => {
          setEmail(event.currentTarget.value);
          setEmailError("");
          setResetSent(false);
          edited();
        }}
      />
      <Show when={emailError()}>{(key) => <FieldErrorText>{tr(key())}</FieldErrorText>}</Show>
    </FieldRoot>
  );

  const passwordField = (autocomplete: "current-password" | "new-password") => (
    <FieldRoot invalid={passwordError() !== ""} disabled={busy()}>
      <FieldLabel>{tr("auth.password")}</FieldLabel>
      <Input
        ref={(element: HTMLInputElement) => (passwordInput = element)}
        type="password"
        autocomplete={autocomplete}
        minLength={autocomplete === "new-password" ? MIN_PASSWORD_LENGTH : undefined}
        placeholder={tr("auth.password")}
        value={password()}
        onInput={(event) => {
          setPassword(event.currentTarget.value);
          setPasswordError("");
          edited();
        }}
      />
      <Show when={autocomplete === "new-password"}>
        <FieldHelperText>{tr("auth.passwordHint")}</FieldHelperText>
      </Show>
      <Show when={passwordError()}>{(key) => <FieldErrorText>{tr(key())}</FieldErrorText>}</Show>
    </FieldRoot>
  );

  const confirmationField = () => (
    <FieldRoot invalid={confirmationError() !== ""} disabled={busy()}>
      <FieldLabel>{tr("auth.confirmPassword")}</FieldLabel>
      <Input
        ref={(element: HTMLInputElement) => (confirmationInput = element)}
        type="password"
        autocomplete="new-password"
        minLength={MIN_PASSWORD_LENGTH}
        placeholder={tr("auth.confirmPassword")}
        value={confirmation()}
        onInput={(event) => {
          setConfirmation(event.currentTarget.value);
          setConfirmationError("");
          edited();
        }}
      />
      <Show when={confirmationError()}>{(key) => <FieldErrorText>{tr(key())}</FieldErrorText>}</Show>
    </FieldRoot>
  );

  const messages = (signedIn = false) => (
    <>
      <Show when={!signedIn && notice()}>
        {(message) => (
          <p class="tarnel-auth-notice" role="status" aria-live="polite">
            {messageText(message())}
          </p>
        )}
      </Show>
      <Show when={Boolean(error()?.signedIn) === signedIn && error()}>
        {(message) => (
          <p class="tarnel-auth-error" role="alert">
            {messageText(message())}
          </p>
        )}
      </Show>
    </>
  );

  const copy = (heading: string, ...paragraphs: JSX.Element[]) => (
    <div class="tarnel-auth-copy">
      <h3>{heading}</h3>
      {paragraphs}
    </div>
  );

  const link = (label: string, onClick: () => void, emphasized = false) => (
    <button
      type="button"
      class="text-link tarnel-auth-link"
      classList={{ emphasized }}
      disabled={busy()}
      onClick={onClick}
    >
      {label}
    </button>
  );

  const card = () => (
    <div class="tarnel-auth-card">
      <Switch>
        <Match when={mode() === "sign-in"}>
          {copy(tr("auth.signInTitle"), <p>{tr("auth.signInDescription")}</p>)}
          <form noValidate aria-busy={busy()} onSubmit={signIn}>
            {emailField()}
            {passwordField("current-password")}
            <Button type="submit" class="tarnel-auth-primary" loading={busy()} loadingText={tr("auth.signingIn")}>
              {tr("auth.signIn")}
            </Button>
            {messages()}
          </form>
          <div class="tarnel-auth-links">
            {link(tr("auth.forgotPassword"), () => switchMode("reset"))}
            <span aria-hidden="true">·</span>
            {link(tr("auth.createAccount"), () => switchMode("sign-up"), true)}
          </div>
        </Match>
        <Match when={mode() === "sign-up"}>
          {copy(
            tr("auth.createTitle"),
            <p>{tr("auth.createDescription")}</p>,
            <p class="tarnel-auth-invite">{tr("auth.inviteOnly")}</p>,
          )}
          <form noValidate aria-busy={busy()} onSubmit={signUp}>
            {emailField()}
            {passwordField("new-password")}
            {confirmationField()}
            <Button type="submit" class="tarnel-auth-primary" loading={busy()} loadingText={tr("auth.creatingAccount")}>
              {tr("auth.createAccount")}
            </Button>
            {messages()}
          </form>
          {link(tr("auth.backToSignIn"), () => switchMode("sign-in"))}
        </Match>
        <Match when={mode() === "reset"}>
          {copy(tr("auth.resetTitle"), <p>{tr("auth.resetDescription")}</p>)}
          <form noValidate aria-busy={busy()} onSubmit={sendReset}>
            {emailField()}
            <Button type="submit" class="tarnel-auth-primary" loading={busy()} loadingText={tr("auth.sendingReset")}>
              {resetSent() ? tr("auth.sendAgain") : tr("auth.sendReset")}
            </Button>
            <Show when={resetSent()}>
              <p class="tarnel-auth-notice" role="status" aria-live="polite">
                {tr("auth.resetSent", { email: trimmedEmail() })}
              </p>
            </Show>
            {messages()}
          </form>
          {link(tr("auth.backToSignIn"), () => switchMode("sign-in"))}
        </Match>
        <Match when={mode() === "verify"}>
          <div class="tarnel-auth-verification" aria-busy={busy()}>
            <span class="tarnel-auth-mark" aria-hidden="true">
              ✓
            </span>
            <div class="tarnel-auth-copy">
              <h3 tabIndex={-1} ref={verificationHeading}>
                {tr("auth.verificationTitle")}
              </h3>
              <p>{tr("auth.verificationDescription", { email: trimmedEmail() })}</p>
            </div>
            <Button
              class="tarnel-auth-primary"
              disabled={busy()}
              loading={verificationAction() === "complete"}
              loadingText={tr("auth.checkingVerification")}
              onClick={completeVerification}
            >
              {tr("auth.completeVerification")}
            </Button>
            <Button
              variant="secondary"
              class="tarnel-auth-primary"
              disabled={busy()}
              loading={verificationAction() === "resend"}
              loadingText={tr("auth.resendingVerification")}
              onClick={resendVerification}
            >
              {tr("auth.resendVerification")}
            </Button>
            {messages()}
          </div>
          {link(tr("auth.differentEmail"), useDifferentEmail)}
        </Match>
      </Switch>
    </div>
  );

  const signOut = () => {
    setError(undefined);
    setNotice(undefined);
    props.onSignOut();
  };

  const identity = (address: () => string) => (
    <div class="tarnel-auth-identity">
      <div class="tarnel-auth-identity-head">
        <span class="tarnel-auth-avatar" aria-hidden="true">
          {avatarLetter(address())}
        </span>
        <div>
          <strong>{tr("auth.signedInTitle")}</strong>
          <span>{address()}</span>
        </div>
      </div>
      <p class="tarnel-auth-identity-copy">{tr("auth.signedInDescription")}</p>
      <FieldRoot>
        <FieldLabel>{tr("auth.device")}</FieldLabel>
        <Input value={props.deviceName} onInput={(event) => props.onDeviceNameChange(event.currentTarget.value)} />
      </FieldRoot>
      {/* A sign-in whose device registration or sync start failed leaves the address set: its failure shows here. */}
      {messages(true)}
      <Button variant="secondary" onClick={signOut}>
        {tr("auth.signOut")}
      </Button>
    </div>
  );

  return (
    <section class="tarnel-auth-panel">
      <Show when={signedIn()} fallback={card()}>
        {identity(() => props.email ?? "")}
      </Show>
    </section>
  );
}
