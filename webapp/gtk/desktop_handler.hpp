#pragma once
// Hands a URL to the desktop: the user's default handler for its scheme (the mail program for
// mailto:, the browser for https:), or the desktop portal's OpenURI where GIO uses it.

#include <gtk/gtk.h>

#include <string>

namespace webapp {

// Whether `scheme` (lower case) names something only the desktop can open: not the web, not
// the page's own data, not the application's scheme and not local files.
bool is_desktop_scheme(const std::string& scheme, const std::string& app_scheme);

// Starts the default handler for `uri` on the display of `widget`, without waiting for it.
void open_with_desktop(GtkWidget* widget, const std::string& uri);

}  // namespace webapp
