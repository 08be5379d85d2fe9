/*
 * Looks up a call's name in a fixed table, runs the matching function and settles the call's
 * responder with the outcome. The run functions decode their arguments, call the speech or update
 * code and wrap the answer as JSON; an error at any stage travels back as a result and becomes a
 * rejection. The update commands share one UpdateSlot held in the app's state, which must be
 * registered before they are called.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "commands/arguments.hpp"
#include "commands/installer_handoff.hpp"
#include "commands/speech.hpp"
#include "commands/update_download.hpp"
#include "commands/update_slot.hpp"

namespace kelvo::commands {
namespace {

using webapp::Invocation;
using Answer = webapp::Result<nlohmann::ordered_json>;

// Early return of the first argument that fails to decode.
#define KELVO_TRY_ARG(var, expr)                                                                  \
  auto var##_decoded = (expr);                                                                    \
  if (!var##_decoded) return webapp::Unexpected<webapp::Error>{std::move(var##_decoded).error()}; \
  auto var = std::move(*var##_decoded)

// Turns a missing slot into an ordinary error, so the update commands can dereference the pointer
// untested. The shared pointer also keeps the slot alive while a command uses it.
webapp::Result<std::shared_ptr<UpdateSlot>> update_slot(const Invocation& call) {
  auto slot = call.app->state().get<UpdateSlot>();
  if (!slot) {
    return webapp::fail("state not managed for field `slot` on command `" + call.command +
                        "`: no UpdateSlot is registered");
  }
  return slot;
}

template <typename T>
Answer answer(webapp::Result<T> result) {
  if (!result) return webapp::Unexpected<webapp::Error>{std::move(result).error()};
  return nlohmann::ordered_json(std::move(*result));
}

Answer run_tts_available(Invocation&) { return nlohmann::ordered_json(tts_available()); }

// Arguments are decoded in order, so with several wrong ones only the first is reported. Success
// carries no value and resolves as JSON null.
Answer run_tts_speak(Invocation& call) {
  const Arguments args(call.command, call.payload);
  KELVO_TRY_ARG(text, args.required_string("text"));
  KELVO_TRY_ARG(lang, args.optional_string("lang"));
  KELVO_TRY_ARG(rate, args.optional_number("rate", 1.0f));
  // The view points into the local `lang`, so it is valid only until this function returns.
  auto spoken = tts_speak(text, lang ? std::optional<std::string_view>(*lang) : std::nullopt, rate);
  if (!spoken) return webapp::Unexpected<webapp::Error>{std::move(spoken).error()};
  return nlohmann::ordered_json(nullptr);
}

Answer run_tts_stop(Invocation&) {
  tts_stop();
  return nlohmann::ordered_json(nullptr);
}

Answer run_update_begin(Invocation& call) {
  KELVO_TRY_ARG(slot, update_slot(call));
  const Arguments args(call.command, call.payload);
  KELVO_TRY_ARG(filename, args.required_string("filename"));
  // An absent total arrives as 0, the same as an explicit 0.
  KELVO_TRY_ARG(total, args.optional_unsigned("total"));
  return answer(kelvo_update_begin(*slot, filename, total));
}

Answer run_update_chunk(Invocation& call) {
  KELVO_TRY_ARG(slot, update_slot(call));
  const Arguments args(call.command, call.payload);
  // Still a view into the call's payload, which must stay unchanged until the chunk has been
  // handled.
  KELVO_TRY_ARG(data, args.required_string("data"));
  return answer(kelvo_update_chunk(call.app, *slot, data));
}

Answer run_update_install(Invocation& call) {
  KELVO_TRY_ARG(slot, update_slot(call));
  // "signature" means something only to a build that carries a key; any other build ignores
  // it whatever it holds, as it always has.
  if (!slot->installer_key()) return answer(kelvo_update_install(call.app, *slot));
  // With a key, a signature of 5 is refused here, while an absent or null one is passed on as
  // nullopt for the install step to judge.
  const Arguments args(call.command, call.payload);
  KELVO_TRY_ARG(signature, args.optional_string("signature"));
  return answer(kelvo_update_install(
      call.app, *slot, signature ? std::optional<std::string_view>(*signature) : std::nullopt));
}

#undef KELVO_TRY_ARG

struct Command {
  std::string_view name;
  Answer (*run)(Invocation&);
};

// Keep the count equal to the rows: a spare slot would hold an empty name and a null function,
// which an empty command name would match and call.
constexpr std::array<Command, 6> kCommands{{
    {"tts_available", run_tts_available},
    {"tts_speak", run_tts_speak},
    {"tts_stop", run_tts_stop},
    {"kelvo_update_begin", run_update_begin},
    {"kelvo_update_chunk", run_update_chunk},
    {"kelvo_update_install", run_update_install},
}};

}  // namespace

bool dispatch_invocation(Invocation& invocation) {
  // Whole, byte-exact names only: no trimming, no case folding, no prefixes.
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == invocation.command) command = &c;
  }
  // The responder is untouched at this point, so the caller can still answer the call.
  if (!command) return false;
  // An exception from a command becomes a rejection instead of unwinding into the caller.
  try {
    auto result = command->run(invocation);
    if (result) {
      invocation.responder.resolve(*result);
    } else {
      invocation.responder.reject(result.error().message);
    }
  } catch (const std::exception& e) {
    invocation.responder.reject(e.what());
  } catch (...) {
    invocation.responder.reject("the command failed");
  }
  // True means the name was known, even when the command was rejected.
  return true;
}

}  // namespace kelvo::commands
