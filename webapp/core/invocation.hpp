#pragma once
// One command invocation from a page, as the command handler receives it.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webapp/core/app_services.hpp"
#include "webapp/core/caller.hpp"

namespace webapp {

using RawPayload = std::vector<std::uint8_t>;
// Named arguments as a JSON value (normally an object), or a raw byte payload.
using Payload = std::variant<nlohmann::json, RawPayload>;

// Takes exactly one answer. An answer after the first is dropped; a Responder that goes away
// unanswered rejects the call, so no page promise is left pending forever.
class Responder {
 public:
  // `send(ok, json_text)`: ok answers resolve with the JSON value, others reject with it.
  using Send = std::function<void(bool ok, std::string json_text)>;

  Responder() = default;
  explicit Responder(Send send) : m_send(std::move(send)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const nlohmann::ordered_json& value);
  // The page's promise rejects with `message` itself, a plain string.
  void reject(std::string_view message);
  bool answered() const noexcept { return !m_send; }

 private:
  void answer(bool ok, std::string json_text);
  Send m_send;
};

struct Invocation {
  std::string command;
  Payload payload;
  Caller caller;
  AppHandle app;
  Responder responder;
};

// The application's command handler. Returns false for a command it does not know; the layer
// then answers with its own error.
using InvokeHandler = std::function<bool(Invocation&)>;

// The layer's answer for a command no handler knows.
std::string unknown_command_message(std::string_view command);

}  // namespace webapp
