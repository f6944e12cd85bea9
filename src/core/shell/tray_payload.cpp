/*
 * Reads the page's status-item JSON into typed records, driven by one field table per record type.
 * Both deserialize functions hand their table to read_record, which accepts an object or a
 * positional array and lets each field's reader check and store its value. The reader for the
 * shortcuts list calls TrayShortcutEntry::deserialize for each element, so the same rules apply
 * one level down. The first error ends the whole read, and no partly filled record is returned.
 */
#include "core/shell/tray_payload.h"

#include <functional>
#include <string_view>

#include "core/bridge/command_args.h"

namespace tarnel {
namespace {

// One field of a record: its key, what its reader expects and how it stores
// the value. The order of the table is the record's field order.
template <typename T>
struct Field {
  std::string_view key;
  // Consulted for the object form only; an array must supply every position.
  bool required = false;
  std::function<Result<bool>(const Json&, T&)> read;  ///< false: wrong type (message from `expected`)
  std::string_view expected;
};

// A mismatch returns false and leaves `out` untouched; the caller words the error, since it knows
// what the field expects.
Result<bool> read_string_into(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

Result<bool> read_bool_into(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <typename T>
Result<T> read_record(const Json& value, const std::vector<Field<T>>& fields, std::string_view name) {
  T out{};
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // Keys in ascending byte order (the object's own order), each matched
    // exactly; the first ill-typed known key ends the read.
    for (const auto& [key, item] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        auto read = fields[i].read(item, out);
        // An error here comes from inside a nested value and is passed on unchanged, while false
        // means this value itself has the wrong type.
        if (!read) return Error{read.error()};
        if (!*read) return Error{invalid_type(item, fields[i].expected)};
        seen[i] = true;
      }
    }
    // Runs after all keys were read, so a wrong type is reported before a missing field. Among
    // missing fields the first in table order is named: an empty object read as a shortcut entry
    // gives "missing field `id`".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return Error{"missing field `" + std::string(fields[i].key) + "`"};
    }
    return out;
  }
  if (value.is_array()) {
    // Every field is positional here, optional ones included.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Checked position by position, so an ill-typed earlier element is reported before the short
      // length. A four-element shortcut entry fails at index 4 with "invalid length 4"; an absent
      // status has to be sent as null.
      if (i >= value.size()) {
        return Error{"invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                     " with " + std::to_string(fields.size()) + " elements"};
      }
      auto read = fields[i].read(value[i], out);
      if (!read) return Error{read.error()};
      if (!*read) return Error{invalid_type(value[i], fields[i].expected)};
    }
    if (value.size() > fields.size()) {
      return Error{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    }
    return out;
  }
  return Error{invalid_type(value, "struct " + std::string(name))};
}

// The order is also the array form's layout, so moving or inserting a field changes which element
// each reader gets.
const std::vector<Field<TrayShortcutEntry>>& entry_fields() {
  static const std::vector<Field<TrayShortcutEntry>> fields{
      {"id", true, [](const Json& v, TrayShortcutEntry& e) { return read_string_into(v, e.id); }, "a string"},
      {"title", true, [](const Json& v, TrayShortcutEntry& e) { return read_string_into(v, e.title); }, "a string"},
      {"shortcutLabel", true,
       [](const Json& v, TrayShortcutEntry& e) { return read_string_into(v, e.shortcut_label); }, "a string"},
      {"enabled", true, [](const Json& v, TrayShortcutEntry& e) { return read_bool_into(v, e.enabled); },
       "a boolean"},
      {"status", false,
       [](const Json& v, TrayShortcutEntry& e) -> Result<bool> {
         // Null means no status and must be caught before the string check, which would reject it.
         if (v.is_null()) {
           e.status.reset();
           return true;
         }
         std::string text;
         // read_string_into returns true or false and never an error, so value() always has
         // something to give.
         if (!read_string_into(v, text).value()) return false;
         e.status = std::move(text);
         return true;
       },
       "a string"},
  };
  return fields;
}

const std::vector<Field<TrayStatePayload>>& payload_fields() {
  static const std::vector<Field<TrayStatePayload>> fields{
      {"syncLabel", true, [](const Json& v, TrayStatePayload& p) { return read_string_into(v, p.sync_label); },
       "a string"},
      {"shortcuts", true,
       [](const Json& v, TrayStatePayload& p) -> Result<bool> {
         if (!v.is_array()) return false;
         // Entries are gathered apart and moved into the payload once all have been read. A bad
         // entry returns its own error instead of false, so the page sees the inner message, not
         // "a sequence".
         std::vector<TrayShortcutEntry> entries;
         entries.reserve(v.size());
         for (const auto& item : v) {
           auto entry = TrayShortcutEntry::deserialize(item);
           if (!entry) return Error{entry.error()};
           entries.push_back(std::move(*entry));
         }
         p.shortcuts = std::move(entries);
         return true;
       },
       "a sequence"},
      {"hasMoreShortcuts", true,
       [](const Json& v, TrayStatePayload& p) { return read_bool_into(v, p.has_more_shortcuts); }, "a boolean"},
  };
  return fields;
}

}  // namespace

Result<TrayShortcutEntry> TrayShortcutEntry::deserialize(const Json& value) {
  return read_record(value, entry_fields(), "TrayShortcutEntry");
}

// Also the starting value of the tray record in ShellState. The label matches the text
// build_tray_rows falls back to when the sync label is blank.
TrayStatePayload TrayStatePayload::initial() { return {"Sync off", {}, false}; }

Result<TrayStatePayload> TrayStatePayload::deserialize(const Json& value) {
  return read_record(value, payload_fields(), "TrayStatePayload");
}

}  // namespace tarnel
