// The development credentials file: the keychain's three operations on one
// JSON file, "dev-credentials.json" in the app-data folder. It holds secrets
// in a plain file, so it works only in a development build or with the
// explicit development setting; anywhere else every operation fails with
// `kCredentialsFileDisabled` and nothing is read or written. The file is
// written atomically and is owner-only from the moment it exists; secrets
// are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/shell/shell_services.h"

namespace tarnel {

inline constexpr std::string_view kCredentialsFileDisabled =
    "The development credentials file is only available in development builds.";
inline constexpr std::string_view kCredentialsFileName = "dev-credentials.json";

class CredentialsFile final : public SecretStore {
 public:
  /// `app_data` is the application's data folder; `enabled` is true only for
  /// a development build or the explicit development setting.
  CredentialsFile(std::string app_data, bool enabled) : app_data_(std::move(app_data)), enabled_(enabled) {}

  Status set(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
  Status remove(const std::string& service, const std::string& account) override;

  [[nodiscard]] std::string path() const;

  /// The file's text for a map: two-space indentation, keys in byte order,
  /// "{}" when empty, no final line break.
  static std::string layout(const Json& map);

 private:
  [[nodiscard]] Result<Json> read() const;
  [[nodiscard]] Status write(const Json& map) const;

  std::string app_data_;
  bool enabled_;
};

}  // namespace tarnel
