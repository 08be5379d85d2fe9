/*
 * Reads the locale variables, has them turned into language tags and passes those to WebKit as a
 * null-terminated array.
 */
#include "webapp/gtk/user_languages.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "webapp/core/preferred_languages.hpp"

namespace webapp {
namespace {

std::string_view variable(const char* name) {
  const char* value = g_getenv(name);
  // Building a string_view from null is undefined, so an unset variable becomes an empty view.
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

void apply_user_languages(WebKitWebContext* context) {
  const std::vector<std::string> languages = preferred_languages(
      {variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANGUAGE"), variable("LANG")});
  // Borrows the strings in `languages`, which must stay unchanged until the call below.
  std::vector<const char*> list;
  list.reserve(languages.size() + 1);
  for (const auto& tag : languages) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace webapp
