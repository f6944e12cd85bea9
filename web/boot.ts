// The start page's boot script: loads the application bundle and mounts it,
// or shows why it could not start.
import "./boot.css";

async function boot(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) throw new Error("The page has no #root element.");
  try {
    const { mountDesktopApp } = await import("./app/app-entry");
    await mountDesktopApp(root);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const main = document.createElement("main");
    main.className = "startup-failure-shell";
    const section = document.createElement("section");
    section.className = "startup-failure";
    section.setAttribute("role", "alert");
    const heading = document.createElement("h1");
    heading.textContent = "Tarnel could not start";
    const detail = document.createElement("p");
    detail.textContent = message;
    section.append(heading, detail);
    main.append(section);
    root.replaceChildren(main);
  }
}

void boot();
