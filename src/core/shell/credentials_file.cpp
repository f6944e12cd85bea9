/*
 * Keeps secrets as string values in one JSON object, under keys made of service and account.
 * Nothing is cached: each enabled operation reads the whole file again, and a change is made to
 * that copy and written back whole. The enabled check comes before any file access, and a failed
 * read ends the operation before a write.
 */
#include "core/shell/credentials_file.h"

#include "core/fs/fs_ops.h"

namespace tarnel {
namespace {

std::string key_of(const std::string& service, const std::string& account) { return service + "/" + account; }

}  // namespace

std::string CredentialsFile::path() const { return app_data_ + "/" + std::string(kCredentialsFileName); }

std::string CredentialsFile::layout(const Json& map) {
  // Strings keep every character but the quotation mark, the backslash and
  // control characters as it is.
  return map.dump(2, ' ', false, Json::error_handler_t::strict);
}

Result<Json> CredentialsFile::read() const {
  auto text = fs::read_whole_file(path());
  if (!text) return Error{text.error()};
  // No text at all counts as an empty map, so a first `set` has something to add to. Text that is
  // present but empty fails to parse instead.
  if (!*text) return Json::object();
  try {
    Json map = Json::parse(**text);
    if (!map.is_object()) return Error{"invalid type: " + std::string(map.type_name()) + ", expected a map"};
    return map;
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
}

Status CredentialsFile::write(const Json& map) const { return fs::write_file_atomically(path(), layout(map), 0600); }

Result<std::optional<std::string>> CredentialsFile::get(const std::string& service, const std::string& account) {
  if (!enabled_) return Error{std::string(kCredentialsFileDisabled)};
  auto map = read();
  if (!map) return Error{map.error()};
  auto it = map->find(key_of(service, account));
  // A value that is not a string is reported as absent, not as an error.
  if (it == map->end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

Status CredentialsFile::set(const std::string& service, const std::string& account, const std::string& secret) {
  if (!enabled_) return Error{std::string(kCredentialsFileDisabled)};
  // A file that cannot be read or parsed is never overwritten.
  auto map = read();
  if (!map) return Error{map.error()};
  (*map)[key_of(service, account)] = secret;
  return write(*map);
}

Status CredentialsFile::remove(const std::string& service, const std::string& account) {
  if (!enabled_) return Error{std::string(kCredentialsFileDisabled)};
  auto map = read();
  if (!map) return Error{map.error()};
  // Removing an unknown key succeeds without a write, so the file is left as it was.
  if (map->erase(key_of(service, account)) == 0) return ok_status();
  return write(*map);
}

}  // namespace tarnel
