#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp {

struct DesktopAppearanceLink;

// Follows the desktop's dark style and high-contrast setting, as the settings portal gives
// them, and hands them to GTK, from which WebKit gives pages `prefers-color-scheme: dark`
// and `prefers-contrast: more`. Everything is asynchronous: start-up never waits for the
// bus or the portal, and without either nothing changes. Values the portal sends are
// untrusted: a wrong type or an unknown value changes nothing.
class DesktopAppearance {
 public:
  explicit DesktopAppearance(GtkSettings* settings);
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  static void bus_ready_cb(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void read_all_cb(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void setting_changed_cb(GDBusConnection* connection, const char* sender, const char* path,
                                 const char* interface, const char* signal, GVariant* parameters,
                                 gpointer self) noexcept;

  void connected(GDBusConnection* connection);
  // One setting of the portal; true when it is one this follows and its value is usable.
  // With `unless_known` a setting already known (from a change signalled meanwhile) stays.
  bool take(const char* name_space, const char* key, GVariant* value, bool unless_known);
  void apply();

  GtkSettings* m_settings;  // the display's, alive as long as GTK is
  std::shared_ptr<DesktopAppearanceLink> m_link;
  GObjectPtr<GCancellable> m_cancellable;
  GObjectPtr<GDBusConnection> m_connection;
  guint m_subscription = 0;

  // What the portal said last; unset until it said something usable.
  std::optional<std::uint32_t> m_color_scheme;  // 0 no preference, 1 dark, 2 light
  std::optional<std::uint32_t> m_contrast;      // 0 no preference, 1 higher
  std::optional<bool> m_gnome_high_contrast;    // GNOME's own switch, for older portals
  bool m_set_dark = false;                      // this object set GTK's dark preference
  bool m_set_high_contrast = false;             // this object set GTK's theme
};

}  // namespace webapp
