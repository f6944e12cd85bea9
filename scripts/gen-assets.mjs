// Collects a folder of built web files into the shell's asset table: one
// Brotli stream per file in a blob that the assembler embeds with .incbin,
// a perfect hash over the keys, the hashes of the injected scripts and of the
// inline scripts of every HTML page.
//   node scripts/gen-assets.mjs OUT_DIR NAME DIST_DIR [INJECTED_DIR SCRIPT...]
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { createHash } from "node:crypto";
import { cString, writeIfChanged } from "./gen-lib.mjs";

const [outDir, name, distDir, injectedDir, ...scriptNames] = process.argv.slice(2);
if (!outDir || !name || !distDir) throw new Error("usage: gen-assets.mjs OUT_DIR NAME DIST_DIR [INJECTED_DIR SCRIPT...]");
if (!/^[a-z_][a-z0-9_]*$/.test(name)) throw new Error(`bad table name: ${name}`);

function walk(dir, prefix = "") {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...walk(path, `${prefix}/${entry.name}`));
    else if (entry.isFile()) out.push({ key: `${prefix}/${entry.name}`, path });
  }
  return out;
}

const sha256 = (text) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;

// Inline scripts of a page: <script> elements without a src attribute.
function inlineScriptHashes(html) {
  const hashes = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\bsrc\s*=/i.test(m[1]) && m[2].length > 0) hashes.push(sha256(m[2]));
  }
  return hashes;
}

function hash(key, seed) {
  let h = (2166136261 ^ seed) >>> 0;
  for (const b of Buffer.from(key, "utf8")) {
    h = Math.imul(h ^ b, 16777619) >>> 0;
  }
  h ^= h >>> 16; h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13; h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

// Hash and displace: keys fall into buckets; each bucket, largest first,
// gets the first seed that puts all its keys into free slots.
function perfectHash(keys) {
  const bucketCount = Math.max(1, Math.ceil(keys.length / 3));
  const slotCount = Math.max(1, Math.ceil(keys.length * 1.25));
  const buckets = Array.from({ length: bucketCount }, () => []);
  keys.forEach((key, index) => buckets[hash(key, 0) % bucketCount].push(index));
  const seeds = new Array(bucketCount).fill(0);
  const slots = new Array(slotCount).fill(-1);
  const order = [...buckets.keys()].sort((a, b) => buckets[b].length - buckets[a].length);
  for (const b of order) {
    if (buckets[b].length === 0) continue;
    for (let seed = 1; ; seed++) {
      if (seed > 1e7) throw new Error("no perfect hash found");
      const taken = buckets[b].map((i) => hash(keys[i], seed) % slotCount);
      if (new Set(taken).size !== taken.length || taken.some((s) => slots[s] !== -1)) continue;
      taken.forEach((s, k) => (slots[s] = buckets[b][k]));
      seeds[b] = seed;
      break;
    }
  }
  return { seeds, slots };
}

const files = walk(resolve(distDir));
const blobs = [];
let offset = 0;
const entries = files.map(({ key, path }) => {
  const bytes = readFileSync(path);
  const compressed = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 9, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  blobs.push(compressed);
  const entry = { key, offset, length: compressed.length, pageHashes: key.endsWith(".html") ? inlineScriptHashes(bytes.toString("utf8")) : [] };
  offset += compressed.length;
  return entry;
});

const scripts = (scriptNames ?? []).map((script) => ({ name: script, source: readFileSync(join(resolve(injectedDir), `${script}.js`), "utf8") }));
const { seeds, slots } = perfectHash(entries.map((e) => e.key));

const blobPath = resolve(outDir, `${name}.bin`);
writeIfChanged(blobPath, Buffer.concat(blobs));
if (/["\\\n]/.test(blobPath)) throw new Error(`unusable build path: ${blobPath}`);
writeIfChanged(
  resolve(outDir, `${name}.S`),
  `/* Generated: the compressed web files of ${name}. */
  .section .rodata
  .balign 16
  .global tarnel_blob_${name}
tarnel_blob_${name}:
  .incbin "${blobPath}"
  .byte 0
  .section .note.GNU-stack,"",@progbits
`,
);

const cpp = `// Generated from ${distDir} at build time. Do not edit.
#include "core/schemes/asset_table.h"

extern "C" const unsigned char tarnel_blob_${name}[];

namespace tarnel::generated {

const AssetTableData& ${name}() {
  static const AssetTableData data{
    tarnel_blob_${name}, ${offset}U,
    {
${entries.map((e) => `      {${cString(e.key)}, ${e.offset}U, ${e.length}U, {${e.pageHashes.map(cString).join(", ")}}},`).join("\n")}
    },
    {${seeds.map((s) => `${s}U`).join(", ")}},
    {${slots.join(", ")}},
    {${scripts.map((s) => cString(sha256(s.source))).join(", ")}},
    {
${scripts.map((s) => `      {${cString(s.name)}, ${cString(s.source)}},`).join("\n")}
    },
  };
  return data;
}

}  // namespace tarnel::generated
`;
writeIfChanged(resolve(outDir, `${name}.cpp`), cpp);
console.log(`asset table ${name}: ${entries.length} files, ${offset} bytes compressed, ${scripts.length} injected scripts`);
