// Serves fixture markup from e2e/page/fixtures with the built style sheet,
// so page tests can measure the application's layout rules on small,
// known documents. `/fixtures/<name>.html` wraps the fixture's body in a
// page whose root carries the theme given by the query (`theme`, `scheme`);
// `main=0` leaves the main sheet out and `failure=1` adds the start page's
// failure sheet.
import { createServer } from "node:http";
import { readFile, readdir } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { repoRoot } from "./env.mjs";

const TYPES = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2",
  ".woff": "font/woff", ".ttf": "font/ttf", ".png": "image/png", ".svg": "image/svg+xml",
};

/** The hashed name of the built main sheet (the application entry's). */
async function mainSheet(dist) {
  const files = await readdir(join(dist, "assets"));
  const sheet = files.find((file) => file.startsWith("app-entry-") && file.endsWith(".css"));
  if (!sheet) throw new Error("dist/ holds no built main sheet; run `npm run build` first");
  return `/assets/${sheet}`;
}

function page({ body, sheet, theme, scheme, failureSheet }) {
  const links = [sheet && `<link rel="stylesheet" href="${sheet}">`, failureSheet && `<link rel="stylesheet" href="/startup-failure.css">`]
    .filter(Boolean)
    .join("\n");
  return `<!doctype html>
<html lang="en" data-theme="${theme}" data-scheme="${scheme}" style="color-scheme: ${scheme}">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">${links}</head>
<body>${body}</body>
</html>`;
}

export async function serveFixtures({ dist = join(repoRoot, "dist"), fixtures = join(repoRoot, "e2e/page/fixtures") } = {}) {
  const sheet = await mainSheet(dist);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    const path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    try {
      if (path.startsWith("/fixtures/")) {
        const body = await readFile(join(fixtures, path.slice("/fixtures/".length)), "utf8");
        const html = page({
          body,
          sheet: url.searchParams.get("main") === "0" ? null : sheet,
          theme: url.searchParams.get("theme") ?? "editorial",
          scheme: url.searchParams.get("scheme") ?? "light",
          failureSheet: url.searchParams.get("failure") === "1",
        });
        res.writeHead(200, { "content-type": "text/html" });
        res.end(html);
        return;
      }
      const file = path === "/startup-failure.css" ? join(repoRoot, "web/ui/styles/startup-failure.css") : join(dist, path);
      const data = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(data);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}
