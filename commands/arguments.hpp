#pragma once
// Decoding a command's named arguments from the page's payload. Every failure names the
// command and the key, so the page developer sees which argument was wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/core/invocation.hpp"

namespace kelvo::commands {

class Arguments {
 public:
  Arguments(std::string_view command, const webapp::Payload& payload)
      : m_command(command), m_payload(payload) {}

  // A JSON string; absent, null and every other type are refused. The view is into the
  // payload, so no copy is made of a long string (an installer chunk is over a megabyte).
  webapp::Result<std::string_view> required_string(std::string_view key) const;
  // A JSON string, or nothing for null and absent.
  webapp::Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // Any JSON number, converted to the nearest single-precision value; `fallback` for null and
  // absent. A string of digits is not a number.
  webapp::Result<float> optional_number(std::string_view key, float fallback) const;
  // A JSON integer from 0 to 2^64 − 1 written without fraction or exponent; 0 for null and
  // absent.
  webapp::Result<std::uint64_t> optional_unsigned(std::string_view key) const;

 private:
  // The member, or null when absent. Fails for a raw byte payload or a non-object.
  webapp::Result<const nlohmann::json*> member(std::string_view key) const;
  webapp::Unexpected<webapp::Error> invalid(std::string_view key, std::string_view reason) const;

  std::string_view m_command;
  const webapp::Payload& m_payload;
};

// "null", "a string", "a boolean"... as the decoding errors name them.
std::string json_type_phrase(const nlohmann::json& value);

}  // namespace kelvo::commands
