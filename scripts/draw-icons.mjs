// Draws Tarnel's icon set (a note page with a folded corner and a "T" on a
// warm rounded square) as PNG files, plus the .ico and .icns containers.
// Run by hand when the design changes; the outputs are committed.
import { writeFileSync, mkdirSync } from "node:fs";
import { deflateSync, crc32 } from "node:zlib";

const BG = [45, 42, 38];
const PAGE = [237, 233, 227];
const FOLD = [200, 190, 176];
const INK = [196, 92, 58];

function inRoundRect(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// Colour at a point of the unit square, or null for transparent.
function shade(u, v) {
  if (!inRoundRect(u, v, 0.03, 0.03, 0.97, 0.97, 0.2)) return null;
  const px0 = 0.24, py0 = 0.16, px1 = 0.76, py1 = 0.84, fold = 0.14;
  const onPage = u >= px0 && u <= px1 && v >= py0 && v <= py1 && !(u > px1 - fold && v < py0 + fold && u - (px1 - fold) > v - py0);
  if (onPage) {
    if (u > px1 - fold && v < py0 + fold) return FOLD;
    const bar = v >= 0.34 && v <= 0.42 && u >= 0.34 && u <= 0.66;
    const stem = u >= 0.46 && u <= 0.54 && v >= 0.34 && v <= 0.72;
    return bar || stem ? INK : PAGE;
  }
  return BG;
}

function render(size) {
  const ss = 4;
  const rgba = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size);
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      }
      const o = (y * size + x) * 4;
      if (a) { rgba[o] = Math.round(r / a); rgba[o + 1] = Math.round(g / a); rgba[o + 2] = Math.round(b / a); }
      rgba[o + 3] = Math.round((a / (ss * ss)) * 255);
    }
  }
  return rgba;
}

function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td) >>> 0);
  return Buffer.concat([len, td, crc]);
}

function png(size) {
  const rgba = render(size);
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; // 8-bit RGBA
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}

function ico(images) {
  const header = Buffer.alloc(6); header.writeUInt16LE(1, 2); header.writeUInt16LE(images.length, 4);
  let offset = 6 + 16 * images.length;
  const entries = images.map(([size, data]) => {
    const e = Buffer.alloc(16);
    e[0] = size >= 256 ? 0 : size; e[1] = size >= 256 ? 0 : size;
    e.writeUInt16LE(1, 4); e.writeUInt16LE(32, 6);
    e.writeUInt32LE(data.length, 8); e.writeUInt32LE(offset, 12);
    offset += data.length;
    return e;
  });
  return Buffer.concat([header, ...entries, ...images.map(([, d]) => d)]);
}

function icns(images) {
  const parts = images.map(([type, data]) => {
    const h = Buffer.alloc(8); h.write(type, 0, "ascii"); h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8); h.write("icns", 0, "ascii"); h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

mkdirSync("icons", { recursive: true });
const p32 = png(32), p64 = png(64), p128 = png(128), p256 = png(256), p512 = png(512);
writeFileSync("icons/32x32.png", p32);
writeFileSync("icons/128x128.png", p128);
writeFileSync("icons/128x128@2x.png", p256);
writeFileSync("icons/512x512.png", p512);
writeFileSync("icons/icon.ico", ico([[32, p32], [64, p64], [256, p256]]));
writeFileSync("icons/icon.icns", icns([["ic07", p128], ["ic08", p256], ["ic09", p512]]));
writeFileSync("web/public/favicon.png", p64);
