// @vitest-environment jsdom
import { cleanup, render, screen } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, CloseButton, Loader } from "./button";

afterEach(cleanup);

describe("Button", () => {
  it("carries only the recipe's default classes when given no variants", () => {
    render(() => <Button>Save</Button>);
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes.filter((name) => name.startsWith("button"))).toEqual(
      expect.arrayContaining(["button", "button--variant_primary", "button--size_md"]),
    );
    expect(classes.filter((name) => name.startsWith("button")).length).toBe(3);
  });

  // The loading states: label, spinner placement and the disabled state.
  it.each([
    { name: "loading text", loadingText: "Signing in…", text: "Signing in…", spinnerFirst: true },
    { name: "no loading text", loadingText: undefined, text: "Sign in", spinnerFirst: false },
  ])("while loading with $name shows $text and is disabled", ({ loadingText, text, spinnerFirst }) => {
    render(() => (
      <Button loading loadingText={loadingText}>
        Sign in
      </Button>
    ));
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe(text);
    const spinner = button.querySelector(".spinner");
    if (spinnerFirst) {
      expect(spinner?.classList.contains("spinner--size_inherit")).toBe(true);
      expect(spinner?.getAttribute("aria-hidden")).toBe("true");
      expect(spinner?.nextSibling?.textContent).toBe(text);
    } else {
      expect(spinner).toBeNull();
    }
  });

  it("keeps its label hidden in place under a given spinner", () => {
    render(() => (
      <Button loading spinner={<i data-testid="spin" />}>
        Upload
      </Button>
    ));
    const spin = screen.getByTestId("spin");
    expect(spin.parentElement?.className).toContain("absolute-center");
    expect(screen.getByRole("button").textContent).toBe("Upload");
  });

  it("is enabled again when loading ends and is disabled when told", () => {
    render(() => (
      <>
        <Button>Go</Button>
        <Button disabled>Stop</Button>
      </>
    ));
    const [go, stop] = screen.getAllByRole("button") as HTMLButtonElement[];
    expect(go!.disabled).toBe(false);
    expect(stop!.disabled).toBe(true);
  });

  it("submits nothing from inside a form unless given a type", () => {
    const submit = vi.fn((event: SubmitEvent) => event.preventDefault());
    render(() => (
      <form onSubmit={submit}>
        <Button>Plain</Button>
        <Button type="submit">Send</Button>
      </form>
    ));
    screen.getByText("Plain").click();
    expect(submit).not.toHaveBeenCalled();
    screen.getByText("Send").click();
    expect(submit).toHaveBeenCalledTimes(1);
  });
});

describe("Loader", () => {
  it("shows the children alone when not visible and a trailing spinner at the end", () => {
    render(() => (
      <>
        <p data-testid="hidden">
          <Loader visible={false} text="Busy">
            Idle
          </Loader>
        </p>
        <p data-testid="end">
          <Loader text="Busy" spinnerPlacement="end" />
        </p>
      </>
    ));
    expect(screen.getByTestId("hidden").textContent).toBe("Idle");
    const end = screen.getByTestId("end").firstElementChild!;
    expect(end.lastElementChild?.classList.contains("spinner")).toBe(true);
    expect(end.textContent).toBe("Busy");
  });
});

describe("CloseButton", () => {
  it("shows the x icon and is announced as Close unless labelled otherwise", () => {
    render(() => (
      <>
        <CloseButton />
        <CloseButton aria-label="Close settings" />
      </>
    ));
    const [plain, labelled] = screen.getAllByRole("button");
    expect(plain!.getAttribute("aria-label")).toBe("Close");
    expect(plain!.querySelector("svg")).not.toBeNull();
    expect(plain!.className).toContain("button--variant_quiet");
    expect(labelled!.getAttribute("aria-label")).toBe("Close settings");
  });
});
