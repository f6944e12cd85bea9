// WebKit adapters of the page scheme and the local-file scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "core/context/app_context.h"
#include "core/schemes/asset_table.h"
#include "core/scope/path_grants.h"

namespace tarnel {

/// Registers "tarnel" (the embedded page) and "asset" (granted library
/// files) on `context`, both as secure and CORS-enabled schemes. The
/// arguments must outlive the context.
void register_schemes(WebKitWebContext* context, const AppContext& app, const AssetTable& assets,
                      const PathGrants& grants);

}  // namespace tarnel
