/*
 * Turns the JSON payload of one command call into typed values or an error text. Each typed reader
 * first asks member() for its key and gets an error, a null pointer for an absent or null
 * argument, or a pointer into the payload. The reader then decides what absence means and checks
 * the JSON type before converting. Nothing is kept between reads, so their order is free, but the
 * payload must outlive the object.
 */
#include "commands/arguments.hpp"

#include <cmath>
#include <variant>

namespace kelvo::commands {

std::string json_type_phrase(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    // The spelling decides, not the value: 2.0 and 1e3 land here although both are whole.
    case nlohmann::json::value_t::number_float:
      return "a number with a fraction or exponent";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// For key `rate` of `tts_speak` the text reads: invalid args `rate` for command `tts_speak`:
// expected a number, got a string.
webapp::Unexpected<webapp::Error> Arguments::invalid(std::string_view key,
                                                     std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += m_command;
  text += "`: ";
  text += reason;
  return webapp::fail(std::move(text));
}

webapp::Result<const nlohmann::json*> Arguments::member(std::string_view key) const {
  const auto* args = std::get_if<nlohmann::json>(&m_payload);
  if (!args) return invalid(key, "a raw byte payload carries no named arguments");
  // find() on an array or a string answers end(), so without this test such a payload would pass
  // as one with every argument absent.
  if (!args->is_object()) return invalid(key, "the arguments must be an object");
  const auto it = args->find(key);
  // A null pointer here is a success, which is why callers test the result first and the pointer
  // second.
  if (it == args->end() || it->is_null()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

webapp::Result<std::string_view> Arguments::required_string(std::string_view key) const {
  auto value = member(key);
  if (!value) return webapp::Unexpected<webapp::Error>{std::move(value).error()};
  if (*value == nullptr) return invalid(key, "a string is required, got nothing");
  if (!(*value)->is_string())
    return invalid(key, "expected a string, got " + json_type_phrase(**value));
  // get_ref gives the stored string itself; a view of the temporary from get<std::string>() would
  // dangle.
  return std::string_view((*value)->get_ref<const std::string&>());
}

webapp::Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  auto value = member(key);
  if (!value) return webapp::Unexpected<webapp::Error>{std::move(value).error()};
  if (*value == nullptr) return std::optional<std::string>();
  if (!(*value)->is_string())
    return invalid(key, "expected a string, got " + json_type_phrase(**value));
  return std::optional<std::string>((*value)->get<std::string>());
}

webapp::Result<float> Arguments::optional_number(std::string_view key, float fallback) const {
  auto value = member(key);
  if (!value) return webapp::Unexpected<webapp::Error>{std::move(value).error()};
  if (*value == nullptr) return fallback;
  if (!(*value)->is_number())
    return invalid(key, "expected a number, got " + json_type_phrase(**value));
  return static_cast<float>((*value)->get<double>());
}

webapp::Result<std::uint64_t> Arguments::optional_unsigned(std::string_view key) const {
  auto value = member(key);
  if (!value) return webapp::Unexpected<webapp::Error>{std::move(value).error()};
  if (*value == nullptr) return std::uint64_t{0};
  const nlohmann::json& v = **value;
  // The reader keeps integers beyond 64 bits, fractions and exponents as floating point.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // This test also holds for unsigned values, so it must come second: 2^64 − 1 read as int64_t
  // would turn negative and be refused.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return invalid(key, "expected an unsigned integer, got a negative integer");
  }
  return invalid(key, "expected an unsigned integer, got " + json_type_phrase(v));
}

}  // namespace kelvo::commands
