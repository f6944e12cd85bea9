/*
 * Builds the application context from the generated raw values, and derives variants of the
 * content security policy from it. build_app_context() copies the raw configuration piece by piece
 * and stops with an error at the first value that fails a check, so a caller gets a complete
 * context or none. The policy methods work on copies and leave the stored policy as it was.
 * run_on_large_stack() is independent of the rest: it runs a callable on a thread with a bigger
 * stack and blocks until it ends.
 */
#include "core/context/app_context.h"

#include <pthread.h>

#include <algorithm>

#include "core/context/generated_config.h"

namespace tarnel {

std::string ContentSecurityPolicy::to_string() const {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

// Hashes are appended exactly as given, so they must already carry their quotes. Without a
// script-src directive, the one hash 'sha256-x' (quotes included) yields "script-src 'self'
// 'sha256-x'" as a new last directive.
ContentSecurityPolicy ContentSecurityPolicy::with_script_hashes(const std::vector<std::string>& hashes) const {
  ContentSecurityPolicy out = *this;
  auto it = std::find_if(out.directives.begin(), out.directives.end(),
                         [](const CspDirective& d) { return d.name == "script-src"; });
  if (it == out.directives.end()) {
    out.directives.push_back({"script-src", {}});
    // push_back may have moved the elements, so the iterator is taken afresh.
    it = std::prev(out.directives.end());
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  it->sources.insert(it->sources.end(), hashes.begin(), hashes.end());
  return out;
}

ContentSecurityPolicy ContentSecurityPolicy::with_loopback_connections() const {
  ContentSecurityPolicy out = *this;
  auto it = std::find_if(out.directives.begin(), out.directives.end(),
                         [](const CspDirective& d) { return d.name == "connect-src"; });
  // Without connect-src the policy is returned unchanged. Adding the directive here would end the
  // browser's fallback to default-src and leave loopback as the sole permitted target.
  if (it == out.directives.end()) return out;
  for (const char* source : {"http://127.0.0.1:*", "ws://127.0.0.1:*", "http://localhost:*", "ws://localhost:*"}) {
    it->sources.emplace_back(source);
  }
  return out;
}

// The first window with the label wins; the pointer goes into `windows` and is valid until that
// vector changes or the context goes away.
const WindowDefinition* AppContext::find_window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppContext> build_app_context(const AssetTable& assets) {
  const auto& raw = generated::config();
  AppContext ctx;
  ctx.product = {raw.product_name, raw.version, raw.identifier};
  for (const auto& rw : raw.windows) {
    if (rw.label.empty()) return Error{"window definition without a label"};
    WindowDefinition w;
    w.label = rw.label;
    w.title = rw.title;
    w.url = rw.url;
    w.width = rw.width;
    w.height = rw.height;
    w.min_width = rw.min_width;
    w.min_height = rw.min_height;
    w.title_bar_style = rw.title_bar_style;
    w.hidden_title = rw.hidden_title;
    w.traffic_light_x = rw.traffic_light_x;
    w.traffic_light_y = rw.traffic_light_y;
    ctx.windows.push_back(std::move(w));
  }
  for (const auto& d : raw.csp) ctx.security.csp.directives.push_back({d.name, d.sources});
  ctx.security.freeze_prototype = raw.freeze_prototype;
  ctx.security.local_file_scheme = raw.local_file_scheme;
  ctx.build = {raw.frontend_dist, raw.dev_url, raw.bundle_icons};
  ctx.updater = {raw.updater_endpoints, raw.updater_pubkey};
  // The package version has to parse as a semantic version, while the product version above is
  // kept as plain text.
  auto version = SemVer::parse(raw.package.version);
  if (!version) return Error{"package version does not parse: " + raw.package.version};
  ctx.package = {raw.package.name, *version, raw.package.description, raw.package.program_name, raw.package.authors};
  // Four bytes per pixel: a 32 x 32 icon needs 4096. The cast comes first so that the product is
  // computed in size_t and not in int.
  if (raw.icon_size != static_cast<std::size_t>(raw.icon_width) * raw.icon_height * 4) {
    return Error{"window icon has " + std::to_string(raw.icon_size) + " bytes"};
  }
  ctx.icon = {raw.icon_rgba, raw.icon_size, raw.icon_width, raw.icon_height};
  ctx.permissions = PermissionTables::standard();
  ctx.page_pattern = raw.page_pattern;
  ctx.service_origin = raw.service_origin;
  ctx.assets = &assets;
  return ctx;
}

int run_on_large_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  constexpr std::size_t kStack = std::size_t{8} * 1024 * 1024;
  // The error is carried in `rc` instead of returned at once, so that the attributes are destroyed
  // on this path too.
  int rc = pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread{};
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The callable outlives the thread because we join before returning.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return rc;
  // The name has 14 characters; Linux accepts at most 15. It is set before the join, while the
  // handle is still valid.
  pthread_setname_np(thread, "tarnel-context");
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace tarnel
