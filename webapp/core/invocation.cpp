/*
 * Sends at most one answer per responder: resolving and rejecting share one path that uses up the
 * send callback, and destruction rejects if the callback is still there.
 */
#include "webapp/core/invocation.hpp"

#include <string_view>

#include "webapp/core/json_text.hpp"

namespace webapp {

Responder::~Responder() {
  if (m_send) answer(false, dump_json(nlohmann::ordered_json("command answered nothing")));
}

void Responder::resolve(const nlohmann::ordered_json& value) { answer(true, dump_json(value)); }

void Responder::reject(std::string_view message) {
  answer(false, dump_json(nlohmann::ordered_json(std::string(message))));
}

void Responder::answer(bool ok, std::string json_text) {
  if (!m_send) return;
  // Detached before the call, so a later answer finds no callback and returns, even when this send
  // throws.
  auto send = std::move(m_send);
  m_send = nullptr;
  try {
    send(ok, std::move(json_text));
  } catch (...) {
    // The page is gone or the channel failed; there is nobody left to tell.
  }
}

std::string unknown_command_message(std::string_view command) {
  std::string text = "command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace webapp
