#include "core/bridge/prepared_reply.h"

#include <cstdint>

#include "core/bridge/reply_writer.h"

namespace tarnel {
namespace {

// Marks a value that carries a finished reply text (no command returns
// binary data, so no result can be mistaken for one).
constexpr std::uint8_t kPreparedReplySubtype = 0x4A;

}  // namespace

Json prepared_reply(const Json& value) {
  Json prepared = Json::array();
  prepared.push_back(Json::binary({}, kPreparedReplySubtype));
  prepared.push_back(ok_reply_text(value));
  return prepared;
}

std::optional<std::string> take_prepared_reply(Json& value) {
  if (value.is_array() && value.size() == 2 && value[0].is_binary() && value[0].get_binary().has_subtype() &&
      value[0].get_binary().subtype() == kPreparedReplySubtype) {
    return std::move(value[1].get_ref<std::string&>());
  }
  return std::nullopt;
}

}  // namespace tarnel
