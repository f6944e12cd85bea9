// The keychain on the freedesktop Secret Service (libsecret): items of the
// project's own schema, addressed by service and account. Lookups match the
// schema by name, so items of other programs are never read or changed.
#pragma once

#include <optional>
#include <string>

#include "core/shell/shell_services.h"

namespace tarnel {

inline constexpr char kKeychainSchemaName[] = "dev.tarnel.desktop.Keychain";

class SecretServiceKeychain final : public SecretStore {
 public:
  Status set(const std::string& service, const std::string& account, const std::string& secret) override;
  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
  Status remove(const std::string& service, const std::string& account) override;
};

}  // namespace tarnel
