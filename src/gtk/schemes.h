// WebKit adapters of the page scheme and the local-file scheme.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "core/context/app_context.h"
#include "core/schemes/asset_table.h"
#include "core/scope/path_grants.h"

namespace tarnel {

/// Takes a POST to the page scheme's bridge path and finishes it, now or later.
using BridgePostHandler = std::function<void(WebKitURISchemeRequest* request)>;

/// Registers "tarnel" (the embedded page, served with `policy`, and the
/// bridge's posted requests for `post`) and "asset" (granted library files)
/// on `context`, both as secure and CORS-enabled schemes. `assets` and
/// `grants` must outlive the context.
void register_schemes(WebKitWebContext* context, ContentSecurityPolicy policy, const AssetTable& assets,
                      const PathGrants& grants, BridgePostHandler post);

/// Finishes `request` with `status` and `body` as JSON text (an empty body
/// when `status` is not 200).
void finish_bridge_post(WebKitURISchemeRequest* request, int status, const std::string& body);

}  // namespace tarnel
