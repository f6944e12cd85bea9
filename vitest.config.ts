import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// Unit tests run in plain Node unless a file asks for a DOM with
// `// @vitest-environment jsdom`. The locale and time zone of the process
// are pinned by the npm script so results never depend on the machine.
export default defineConfig({
  plugins: [solid()],
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "node",
    // Separate processes: a worker thread ignores changes of process.env.TZ,
    // and time-zone tests switch zones per test.
    pool: "forks",
    // The seeded property tests take seconds; on a loaded machine Vitest's
    // 5 s default fails them for being slow, not wrong.
    testTimeout: 30_000,
  },
});
