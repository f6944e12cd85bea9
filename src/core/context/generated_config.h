// The raw configuration values the build generates from config/ and icons/;
// build_app_context() turns them into the typed application context.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel::generated {

// The numbers and flags have no defaults here, unlike in WindowDefinition. Whatever stands here
// overwrites the typed default: a width of 0 stays 0 and does not become 800. An empty label makes
// the context fail.
struct RawWindow {
  std::string label;
  std::string title;
  std::string url;
  int width;
  int height;
  int min_width;
  int min_height;
  std::string title_bar_style;
  bool hidden_title;
  int traffic_light_x;
  int traffic_light_y;
};

struct RawDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct RawPackage {
  std::string name;
  // Must parse as a semantic version, or no context is built.
  std::string version;
  std::string description;
  std::string program_name;
  std::string authors;
};

struct GeneratedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  RawPackage package;
  std::vector<RawWindow> windows;
  std::vector<RawDirective> csp;
  bool freeze_prototype;
  bool local_file_scheme;
  std::string page_pattern;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string service_origin;
  // The context keeps this pointer without copying the pixels, so they must outlive it.
  const unsigned char* icon_rgba;
  // Must equal icon_width * icon_height * 4.
  std::size_t icon_size;
  int icon_width;
  int icon_height;
};

const GeneratedConfig& config();

}  // namespace tarnel::generated
