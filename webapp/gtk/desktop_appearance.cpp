#include "webapp/gtk/desktop_appearance.hpp"

#include <memory>
#include <string_view>

namespace webapp {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr std::string_view kAppearance = "org.freedesktop.appearance";
constexpr std::string_view kGnomeA11y = "org.gnome.desktop.a11y.interface";

// GTK's own high-contrast theme: WebKit gives pages `prefers-contrast: more` for it.
constexpr const char* kHighContrastTheme = "HighContrast";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kThemeName = "gtk-theme-name";

// A session bus that is there already. Without one GLib would launch a bus of its own
// ("autolaunch"), and with it a portal: that is not the desktop's setting.
bool session_bus_exists() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS);
}

// Portals wrap values in variants, some versions twice; look through a few layers.
GVariantPtr unwrapped(GVariant* value) {
  GVariantPtr plain(g_variant_ref(value));
  for (int depth = 0; depth < 3 && g_variant_is_of_type(plain.get(), G_VARIANT_TYPE_VARIANT);
       ++depth) {
    plain.reset(g_variant_get_variant(plain.get()));
  }
  return plain;
}

std::optional<std::uint32_t> small_enum(GVariant* value, std::uint32_t max) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  const std::uint32_t number = g_variant_get_uint32(value);
  if (number > max) return std::nullopt;
  return number;
}

}  // namespace

// Callbacks may come after the object is gone; they reach it through this link, which the
// destructor cuts.
struct DesktopAppearanceLink {
  DesktopAppearance* owner;
};

DesktopAppearance::DesktopAppearance(GtkSettings* settings)
    : m_settings(settings), m_link(std::make_shared<DesktopAppearanceLink>(this)) {
  if (!m_settings || !session_bus_exists()) return;
  m_cancellable = adopt(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), bus_ready_cb,
            new std::shared_ptr<DesktopAppearanceLink>(m_link));
}

DesktopAppearance::~DesktopAppearance() {
  m_link->owner = nullptr;
  if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
  if (m_connection && m_subscription)
    g_dbus_connection_signal_unsubscribe(m_connection.get(), m_subscription);
}

void DesktopAppearance::bus_ready_cb(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<std::shared_ptr<DesktopAppearanceLink>> link(
      static_cast<std::shared_ptr<DesktopAppearanceLink>*>(data));
  GError* raw_error = nullptr;
  auto connection = adopt(g_bus_get_finish(result, &raw_error));
  GErrorPtr error(raw_error);
  if (!connection || !(*link)->owner) return;  // no bus: nothing to follow
  (*link)->owner->connected(connection.get());
}

void DesktopAppearance::connected(GDBusConnection* connection) {
  m_connection = ref(connection);
  // Listening first, so that a change between the two is not lost.
  m_subscription = g_dbus_connection_signal_subscribe(
      connection, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, setting_changed_cb,
      new std::shared_ptr<DesktopAppearanceLink>(m_link),
      [](gpointer link) { delete static_cast<std::shared_ptr<DesktopAppearanceLink>*>(link); });
  const char* name_spaces[] = {kAppearance.data(), kGnomeA11y.data(), nullptr};
  g_dbus_connection_call(connection, kPortalName, kPortalPath, kSettingsInterface, "ReadAll",
                         g_variant_new("(^as)", name_spaces), G_VARIANT_TYPE("(a{sa{sv}})"),
                         G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), read_all_cb,
                         new std::shared_ptr<DesktopAppearanceLink>(m_link));
}

void DesktopAppearance::read_all_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<std::shared_ptr<DesktopAppearanceLink>> link(
      static_cast<std::shared_ptr<DesktopAppearanceLink>*>(data));
  GError* raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  GErrorPtr error(raw_error);
  // No portal, or an answer of another shape (the reply type is checked): nothing changes.
  DesktopAppearance* self = (*link)->owner;
  if (!reply || !self) return;
  GVariantPtr all(g_variant_get_child_value(reply.get(), 0));
  GVariantIter spaces;
  g_variant_iter_init(&spaces, all.get());
  const char* name_space = nullptr;
  GVariant* settings = nullptr;
  while (g_variant_iter_next(&spaces, "{&s@a{sv}}", &name_space, &settings)) {
    GVariantPtr hold_settings(settings);
    GVariantIter keys;
    g_variant_iter_init(&keys, settings);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&keys, "{&sv}", &key, &value)) {
      GVariantPtr hold_value(value);
      // A change signalled while the read was on its way is newer than what it read.
      self->take(name_space, key, value, true);
    }
  }
  self->apply();
}

void DesktopAppearance::setting_changed_cb(GDBusConnection*, const char*, const char*, const char*,
                                           const char*, GVariant* parameters,
                                           gpointer data) noexcept {
  DesktopAppearance* self = (*static_cast<std::shared_ptr<DesktopAppearanceLink>*>(data))->owner;
  if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  GVariantPtr hold(value);
  if (self->take(name_space, key, value, false)) self->apply();
}

bool DesktopAppearance::take(const char* name_space, const char* key, GVariant* value,
                             bool unless_known) {
  const std::string_view space(name_space), name(key);
  const GVariantPtr held = unwrapped(value);
  GVariant* plain = held.get();
  if (space == kAppearance && name == "color-scheme") {
    if (unless_known && m_color_scheme) return false;
    if (auto scheme = small_enum(plain, 2)) {
      m_color_scheme = scheme;
      return true;
    }
  } else if (space == kAppearance && name == "contrast") {
    if (unless_known && m_contrast) return false;
    if (auto contrast = small_enum(plain, 1)) {
      m_contrast = contrast;
      return true;
    }
  } else if (space == kGnomeA11y && name == "high-contrast") {
    if (unless_known && m_gnome_high_contrast) return false;
    if (plain && g_variant_is_of_type(plain, G_VARIANT_TYPE_BOOLEAN)) {
      m_gnome_high_contrast = g_variant_get_boolean(plain) != FALSE;
      return true;
    }
  }
  return false;
}

void DesktopAppearance::apply() {
  // Only what this object set is ever undone: the user's own GTK settings stay as they are.
  if (m_color_scheme) {
    const bool dark = *m_color_scheme == 1;
    if (dark && !m_set_dark) {
      g_object_set(m_settings, kPreferDark, TRUE, nullptr);
      m_set_dark = true;
    } else if (!dark && m_set_dark) {
      gtk_settings_reset_property(m_settings, kPreferDark);
      m_set_dark = false;
    }
  }
  // The portal's own contrast setting, where it has one, before GNOME's switch.
  std::optional<bool> high_contrast = m_gnome_high_contrast;
  if (m_contrast) high_contrast = *m_contrast == 1;
  if (high_contrast) {
    if (*high_contrast && !m_set_high_contrast) {
      g_object_set(m_settings, kThemeName, kHighContrastTheme, nullptr);
      m_set_high_contrast = true;
    } else if (!*high_contrast && m_set_high_contrast) {
      gtk_settings_reset_property(m_settings, kThemeName);
      m_set_high_contrast = false;
    }
  }
}

}  // namespace webapp
