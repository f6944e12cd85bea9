/*
 * Compares the application context built from the embedded assets with literal values, so a
 * changed title, size, policy source or endpoint fails here until the expected text changes too.
 * The tests read one shared constant context, made on the first call of context() and kept for the
 * whole process, so their order does not matter. Two tests go further and derive new policies with
 * added sources, and the last one measures the thread that run_on_large_stack provides.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "core/context/app_context.h"
#include "core/schemes/asset_table.h"

namespace tarnel {
namespace {

// The table is declared before the context, so it is initialised first and destroyed last. Keep
// that order if the context is to refer to asset data.
const AppContext& context() {
  static const AssetTable assets(generated::app_assets());
  static const AppContext ctx = *build_app_context(assets);
  return ctx;
}

TEST(AppContext, HoldsTheProductAndPackageIdentity) {
  const auto& ctx = context();
  EXPECT_EQ(ctx.product.name, "Tarnel");
  EXPECT_EQ(ctx.product.version, "0.3.1");
  EXPECT_EQ(ctx.product.identifier, "dev.tarnel.desktop");
  EXPECT_EQ(ctx.package.description, "Local-first visual Markdown notes");
  EXPECT_EQ(ctx.package.program_name, "tarnel");
  EXPECT_EQ(ctx.package.version.to_string(), "0.3.1");
  EXPECT_EQ(ctx.page_pattern, "brownfield");
}

TEST(AppContext, DefinesExactlyTheMainWindowWithItsLimits) {
  const auto& ctx = context();
  ASSERT_EQ(ctx.windows.size(), 1U);
  const WindowDefinition* main = ctx.find_window("main");
  ASSERT_NE(main, nullptr);
  // An unknown label gives a null pointer, not the first window or an error.
  EXPECT_EQ(ctx.find_window("settings"), nullptr);
  EXPECT_EQ(main->title, "Tarnel");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 760);
  EXPECT_EQ(main->min_width, 390);
  EXPECT_EQ(main->min_height, 500);
  EXPECT_EQ(main->title_bar_style, "overlay");
  EXPECT_TRUE(main->hidden_title);
  EXPECT_EQ(main->traffic_light_x, 20);
  EXPECT_EQ(main->traffic_light_y, 24);
  // Platform defaults other parts of the shell rely on.
  EXPECT_TRUE(main->visible && main->resizable && main->decorations && main->drag_drop_enabled);
  EXPECT_FALSE(main->center || main->fullscreen || main->zoom_hotkeys_enabled);
}

TEST(AppContext, PolicyIsTheConfiguredTextExactly) {
  const std::string expected =
      "default-src 'self' ipc: http://ipc.localhost; script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
      "img-src 'self' asset: http://asset.localhost data: blob: https: http:; "
      "connect-src 'self' ipc: http://ipc.localhost https://api.tarnel.dev wss://api.tarnel.dev; object-src 'none'; "
      "frame-src 'none'; base-uri 'none'; form-action 'none'";
  const auto policy = context().security.csp.to_string();
  EXPECT_EQ(policy, expected);
  EXPECT_EQ(context().security.csp.directives.size(), 10U);
  EXPECT_FALSE(context().security.freeze_prototype);
}

TEST(AppContext, ThePageConnectsOnlyToTheServiceAndToLoopbackOnlyInARunForTheTests) {
  EXPECT_EQ(context().service_origin, "https://api.tarnel.dev");
  // Gives the sources of the first connect-src directive. Without one the list is empty, so a
  // missing directive fails the comparisons below instead of passing unnoticed.
  auto connect = [](const ContentSecurityPolicy& csp) {
    for (const auto& d : csp.directives) {
      if (d.name == "connect-src") return d.sources;
    }
    return std::vector<std::string>{};
  };
  const std::vector<std::string> built{"'self'", "ipc:", "http://ipc.localhost", "https://api.tarnel.dev",
                                       "wss://api.tarnel.dev"};
  EXPECT_EQ(connect(context().security.csp), built);
  auto tests = built;
  // Vectors compare in order: the loopback sources must follow the built ones, in just this
  // sequence.
  tests.insert(tests.end(), {"http://127.0.0.1:*", "ws://127.0.0.1:*", "http://localhost:*", "ws://localhost:*"});
  EXPECT_EQ(connect(context().security.csp.with_loopback_connections()), tests);
  // Still ten: the loopback sources join the existing connect-src instead of adding a second
  // directive.
  EXPECT_EQ(context().security.csp.with_loopback_connections().directives.size(), 10U);
}

TEST(AppContext, ScriptHashesExtendOnlyTheScriptSources) {
  // The script sources lack 'self' here on purpose of the check: the result gains it after the
  // existing source and before the two hashes, while the directives on either side stay as they
  // were.
  ContentSecurityPolicy csp{{{"default-src", {"'self'"}}, {"script-src", {"'wasm-unsafe-eval'"}}, {"style-src", {"'self'"}}}};
  EXPECT_EQ(csp.with_script_hashes({"'sha256-a'", "'sha256-b'"}).to_string(),
            "default-src 'self'; script-src 'wasm-unsafe-eval' 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
}

TEST(AppContext, UpdaterHasOneFeedEndpointAndAMinisignKey) {
  const auto& updater = context().updater;
  ASSERT_EQ(updater.endpoints.size(), 1U);
  const auto& url = updater.endpoints.front();
  // A search backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(url.rfind("https://", 0), 0U);
  EXPECT_TRUE(url.ends_with("/desktop/latest.json"));
  EXPECT_EQ(url.find('?'), std::string::npos);
  EXPECT_EQ(updater.pubkey.size(), 152U);
}

TEST(AppContext, WindowIconIs32By32Rgba) {
  const auto& icon = context().icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes each make 4096.
  EXPECT_EQ(icon.size, 4096U);
  ASSERT_NE(icon.rgba, nullptr);
  // Corners of the rounded square are transparent, the middle is opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its alpha byte is at 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  ASSERT_EQ(run_on_large_stack([&] {
    // The attributes are read inside the callback, because pthread_self() must name the thread
    // that runs it and not the test's own. The size leaves through the captured local.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }), 0);
  // At least 8388608 bytes; a larger stack passes as well.
  EXPECT_GE(stack, 8U * 1024U * 1024U);
}

}  // namespace
}  // namespace tarnel
