// Turns config/app.json, the updater settings and icons/32x32.png into the
// C++ source of the compiled-in application context. The sync service's
// origin (`service.origin`, which the page reads from the same file) takes
// the place of "{{service}}" in the security policy, and its WebSocket
// origin that of "{{serviceSockets}}".
//   node scripts/gen-context.mjs OUT.cpp UPDATE_HOST PUBKEY_FILE [UPDATE_ENDPOINT]
// UPDATE_ENDPOINT, when given, replaces the feed URL made from the host:
// an https URL, or an http URL on loopback for test builds.
import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { resolve } from "node:path";
import { cString, writeIfChanged, byteArray } from "./gen-lib.mjs";

const root = resolve(import.meta.dirname, "..");
const [out, updateHost, pubkeyFile, updateEndpoint = ""] = process.argv.slice(2);
if (!out || !updateHost || !pubkeyFile) throw new Error("usage: gen-context.mjs OUT.cpp UPDATE_HOST PUBKEY_FILE");
if (!/^[A-Za-z0-9.-]+(:[0-9]+)?$/.test(updateHost)) throw new Error(`update host is not a host name: ${updateHost}`);
if (updateEndpoint && !/^(https:\/\/[A-Za-z0-9.-]+(:[0-9]+)?|http:\/\/(127\.0\.0\.1|localhost)(:[0-9]+)?)\/[\x21-\x7e]*$/.test(updateEndpoint)) {
  throw new Error(`update endpoint must be an https URL or an http URL on loopback: ${updateEndpoint}`);
}
const config = JSON.parse(readFileSync(resolve(root, "config/app.json"), "utf8"));
const serviceOrigin = config.service?.origin ?? "";
const serviceUrl = URL.canParse(serviceOrigin) ? new URL(serviceOrigin) : undefined;
const loopback = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost)$/;
if (!serviceUrl || serviceUrl.origin !== serviceOrigin ||
    !(serviceUrl.protocol === "https:" || (serviceUrl.protocol === "http:" && loopback.test(serviceUrl.hostname)))) {
  throw new Error(`service.origin must be an https origin (http on loopback) with no path: ${serviceOrigin}`);
}
const serviceSockets = serviceOrigin.replace(/^http/, "ws");
const policySource = (source) =>
  source === "{{service}}" ? serviceOrigin : source === "{{serviceSockets}}" ? serviceSockets : source;
const pubkey = readFileSync(resolve(root, pubkeyFile), "utf8").trim();
if (!/^[A-Za-z0-9+/=]+$/.test(pubkey)) throw new Error("updater public key is not base64 text");

/** Decodes an 8-bit RGBA, non-interlaced PNG into rows of RGBA pixels. */
function decodePng(buf) {
  if (!buf.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) throw new Error("not a PNG");
  let pos = 8, width = 0, height = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString("ascii", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0) throw new Error("icon must be 8-bit RGBA, not interlaced");
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? px[y * stride + x - 4] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? px[(y - 1) * stride + x - 4] : 0;
      let pred = 0;
      if (filter === 1) pred = a;
      else if (filter === 2) pred = b;
      else if (filter === 3) pred = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = (v + pred) & 0xff;
    }
  }
  return { width, height, px };
}

const icon = decodePng(readFileSync(resolve(root, "icons/32x32.png")));
if (icon.width !== 32 || icon.height !== 32) throw new Error("icons/32x32.png must be 32 x 32");

const w = config.windows.map((win) => `    {${cString(win.label)}, ${cString(win.title)}, ${cString(win.url)}, ${win.width}, ${win.height}, ${win.minWidth}, ${win.minHeight}, ${cString(win.titleBarStyle)}, ${win.hiddenTitle}, ${win.trafficLightPosition.x}, ${win.trafficLightPosition.y}},`);
const csp = config.security.contentSecurityPolicy.map(
  ([name, ...sources]) => `    {${cString(name)}, {${sources.map(policySource).map(cString).join(", ")}}},`,
);

const source = `// Generated from config/ and icons/ at build time. Do not edit.
#include "core/context/generated_config.h"

namespace tarnel::generated {
namespace {
const unsigned char kIconRgba[] = {
${byteArray(icon.px)}
};
}  // namespace

const GeneratedConfig& config() {
  static const GeneratedConfig value{
    ${cString(config.product.name)}, ${cString(config.product.version)}, ${cString(config.product.identifier)},
    {${cString(config.package.name)}, ${cString(config.package.version)}, ${cString(config.package.description)}, ${cString(config.package.programName)}, ${cString(config.package.authors)}},
    {
${w.join("\n")}
    },
    {
${csp.join("\n")}
    },
    ${config.security.freezePrototype}, ${config.security.localFileScheme}, ${cString(config.security.pagePattern)},
    ${cString(config.build.frontendDist)}, ${cString(config.build.devUrl)},
    {${config.bundle.icons.map(cString).join(", ")}},
    {${cString(updateEndpoint || `https://${updateHost}${config.updater.endpointPath}`)}}, ${cString(pubkey)},
    ${cString(serviceOrigin)},
    kIconRgba, sizeof kIconRgba, ${icon.width}, ${icon.height},
  };
  return value;
}

}  // namespace tarnel::generated
`;
writeIfChanged(out, source);
