// Captures the whole X display as a PNG: WebKitWebDriver's screenshot
// endpoint hangs for this app. `xwd` writes the root window; the 24- or 32-bit
// TrueColor image it gives is turned into an RGB PNG here.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** The whole X display's pixels: its size and each pixel's [red, green, blue]. */
export function screenPixels(env = process.env) {
  const { width, height, raw } = readScreen(env);
  return { width, height, at: (x, y) => [...raw.subarray(y * (1 + width * 3) + 1 + x * 3, y * (1 + width * 3) + 4 + x * 3)] };
}

export function captureScreen(path, env = process.env) {
  const { width, height, raw } = readScreen(env);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  writeFileSync(path, png);
}

/** The display as PNG rows: each row a filter byte (none) and its pixels' red, green and blue. */
function readScreen(env) {
  // A display that does not answer fails the capture instead of holding the test's process.
  const xwd = execFileSync("xwd", ["-root", "-silent"], { env, maxBuffer: 256 * 1024 * 1024, timeout: 30000 });
  const header = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, bitsPerPixel, bytesPerLine, byteOrder, colours] = [
    header(0), header(4), header(5), header(11), header(12), header(7), header(19),
  ];
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) throw new Error(`xwd: ${bitsPerPixel} bits per pixel is not handled`);
  const size = bitsPerPixel / 8;
  const data = xwd.subarray(headerSize + colours * 12);
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3);
    for (let x = 0; x < width; x++) {
      const at = y * bytesPerLine + x * size;
      const pixel = byteOrder === 0 ? data.readUIntLE(at, size) : data.readUIntBE(at, size);
      raw[row + 1 + x * 3] = (pixel >> 16) & 255;
      raw[row + 2 + x * 3] = (pixel >> 8) & 255;
      raw[row + 3 + x * 3] = pixel & 255;
    }
  }
  return { width, height, raw };
}

/**
 * Shows the app's page in `scheme` ("light" or "dark") the way the
 * Appearance setting does, without storing it or re-rendering anything (a
 * recording or an open dialog stays as it is), for a capture.
 */
export function showScheme(app, scheme) {
  return app.execute(
    `const root = document.documentElement;
     root.setAttribute("data-scheme", arguments[0]);
     root.style.setProperty("color-scheme", arguments[0]);`,
    scheme,
  );
}
