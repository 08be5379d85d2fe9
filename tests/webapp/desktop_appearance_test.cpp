// The desktop's dark style and high-contrast setting as pages see them (matchMedia), through
// the real settings portal and its GTK backend on the test's own session bus, switched with
// gsettings while the page runs; and what a missing or misbehaving portal leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/webview_test.hpp"
#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = "<!doctype html><title>appearance</title><p>text</p>";
constexpr const char* kPageUrl = "https://app.example/";
constexpr auto kSettleTime = 20s;

struct MediaState {
  bool dark = false;
  bool more_contrast = false;
  bool operator==(const MediaState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const MediaState& state) {
    return out << "{dark: " << state.dark << ", more contrast: " << state.more_contrast << "}";
  }
};

// Sets one GSettings key with the real tool, as a user's settings panel would.
void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
  std::vector<std::string> args{"gsettings", "set", schema, key, value};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = 0;
  GError* raw_error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, nullptr, &status, &raw_error);
  GErrorPtr error(raw_error);
  ASSERT_TRUE(ran) << "gsettings: " << (error ? error->message : "");
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "gsettings set " << key << " failed";
}

void set_dark_style(bool dark) {
  gsettings_set("org.gnome.desktop.interface", "color-scheme", dark ? "prefer-dark" : "default");
}
void set_high_contrast(bool on) {
  gsettings_set("org.gnome.desktop.a11y.interface", "high-contrast", on ? "true" : "false");
}

class DesktopAppearanceTest : public WebViewTest {
 protected:
  void start() {
    AppConfig config;
    config.asset_scheme = "webapptest";
    start_app(std::move(config));
    m_window = open_html("main", kPage, kPageUrl);
    ASSERT_NE(m_window, nullptr);
  }

  MediaState media() {
    const auto state = eval_js(m_window,
                               "return [matchMedia('(prefers-color-scheme: dark)').matches,"
                               " matchMedia('(prefers-contrast: more)').matches];");
    return {state[0].get<bool>(), state[1].get<bool>()};
  }

  // Waits until the page sees `expected`, and then a little longer, so that a state passed
  // on the way does not count; the last state seen.
  MediaState wait_for(const MediaState& expected) {
    MediaState seen;
    const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = media();
      if (seen == expected) {
        spin_for(300ms);
        return media();
      }
      spin_for(100ms);
    }
    return seen;
  }

  // Asks the real portal once, so that it runs before the application starts.
  static void start_portal() {
    GError* raw_error = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    ASSERT_TRUE(bus) << (error ? error->message : "no session bus");
    const char* spaces[] = {"org.freedesktop.appearance", nullptr};
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "ReadAll", g_variant_new("(^as)", spaces), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw_error));
    error.reset(raw_error);
    ASSERT_TRUE(reply) << "the settings portal did not answer: " << (error ? error->message : "");
  }

  Window* m_window = nullptr;
};

TEST_F(DesktopAppearanceTest, TheDarkStyleReachesThePageAtStartAndWhenSwitched) {
  set_dark_style(true);
  ASSERT_NO_FATAL_FAILURE(start_portal());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(wait_for({true, false}), (MediaState{true, false})) << "at start";
  set_dark_style(false);
  EXPECT_EQ(wait_for({false, false}), (MediaState{false, false})) << "switched to light";
  set_dark_style(true);
  EXPECT_EQ(wait_for({true, false}), (MediaState{true, false})) << "switched to dark again";
}

TEST_F(DesktopAppearanceTest, HighContrastReachesThePageAtStartAndWhenSwitched) {
  set_high_contrast(true);
  ASSERT_NO_FATAL_FAILURE(start_portal());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(wait_for({false, true}), (MediaState{false, true})) << "at start";
  set_high_contrast(false);
  EXPECT_EQ(wait_for({false, false}), (MediaState{false, false})) << "switched off";
  set_dark_style(true);
  set_high_contrast(true);
  EXPECT_EQ(wait_for({true, true}), (MediaState{true, true})) << "dark and high contrast";
}

TEST_F(DesktopAppearanceTest, TheSettingsTheUserLeftAloneStayTheirs) {
  // The user's own GTK preference, as settings.ini would give it: the portal's "no
  // preference" must not undo it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  ASSERT_NO_FATAL_FAILURE(start_portal());
  ASSERT_NO_FATAL_FAILURE(start());
  spin_for(1s);
  EXPECT_EQ(media(), (MediaState{true, false}));
}

// No session bus to speak of: a bus address where nothing listens.
TEST_F(DesktopAppearanceTest, WithoutABusNothingChangesAndNothingFails) {
  GCharPtr nowhere(g_build_filename(g_get_tmp_dir(), "webapp-no-bus-here", nullptr));
  const std::string address = std::string("unix:path=") + nowhere.get();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  ASSERT_NO_FATAL_FAILURE(start());
  spin_for(1s);
  EXPECT_EQ(media(), (MediaState{false, false}));
}

// A stand-in for the portal, owned by the test on its bus before anything asks for the real
// one: it answers ReadAll as a row says and sends what the test tells it to.
class FakePortal {
 public:
  using Answer = std::function<void(GDBusMethodInvocation*)>;

  explicit FakePortal(Answer answer) : m_answer(std::move(answer)) {
    GError* raw_error = nullptr;
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!m_bus) throw std::runtime_error(error ? error->message : "no session bus");
    static const char* kXml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadAll'><arg type='as' direction='in'/>"
        "<arg type='a{sa{sv}}' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    m_info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{method_cb, nullptr, nullptr, {}};
    m_object = g_dbus_connection_register_object(m_bus.get(), "/org/freedesktop/portal/desktop",
                                                 m_info->interfaces[0], &vtable, this, nullptr,
                                                 &raw_error);
    error.reset(raw_error);
    if (!m_object) throw std::runtime_error(error ? error->message : "cannot register");
    GVariantPtr owned(g_dbus_connection_call_sync(
        m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    error.reset(raw_error);
    if (!owned) throw std::runtime_error(error ? error->message : "cannot own the name");
    guint32 result = 0;
    g_variant_get(owned.get(), "(u)", &result);
    if (result != 1) throw std::runtime_error("the portal's name is taken");
  }
  ~FakePortal() {
    for (auto* invocation : m_held) g_object_unref(invocation);
    g_dbus_connection_unregister_object(m_bus.get(), m_object);
    g_dbus_node_info_unref(m_info);
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void send(const char* name_space, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key, value), nullptr);
  }
  int reads() const { return m_reads; }
  // The bus name of this process's own connection, which the application shares.
  // Keeps a call unanswered until the portal goes (a portal that hangs) or answer_held().
  void hold(GDBusMethodInvocation* invocation) {
    m_held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
  }
  void answer_held(const char* settings) {
    for (auto* invocation : m_held)
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed(settings));
    m_held.clear();  // returning a value takes the reference
  }

 private:
  static void method_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    auto* portal = static_cast<FakePortal*>(self);
    // Inside WebKit's sandbox the web process's GTK reads the portal too (through WebKit's
    // D-Bus proxy, another sender), synchronously and on Wayland without a useful time limit:
    // held, no page would ever load. That read is not under test and gets nothing at once.
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    if (!sender ||
        std::string_view(sender) != g_dbus_connection_get_unique_name(portal->m_bus.get())) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@a{sa{sv}} {},)"));
      return;
    }
    ++portal->m_reads;
    portal->m_answer(invocation);
  }

  Answer m_answer;
  GObjectPtr<GDBusConnection> m_bus;
  GDBusNodeInfo* m_info = nullptr;
  guint m_object = 0;
  int m_reads = 0;
  std::vector<GDBusMethodInvocation*> m_held;
};

struct BadPortalCase {
  const char* label;
  std::function<void(FakePortal&, GDBusMethodInvocation*)> answer;
  friend void PrintTo(const BadPortalCase& row, std::ostream* out) { *out << row.label; }
};

void answer_settings(GDBusMethodInvocation* invocation, const char* text) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed(text));
}

class BadPortal : public DesktopAppearanceTest,
                  public ::testing::WithParamInterface<BadPortalCase> {};

TEST_P(BadPortal, ChangesNothingAndLaterGoodValuesStillCount) {
  FakePortal* portal_ptr = nullptr;
  FakePortal portal(
      [&](GDBusMethodInvocation* invocation) { GetParam().answer(*portal_ptr, invocation); });
  portal_ptr = &portal;
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run_until([&] { return portal.reads() > 0; }, kSettleTime, "the portal read"));
  spin_for(500ms);
  EXPECT_EQ(media(), (MediaState{false, false})) << "after the answer";

  // Changes that are no usable values, each followed by a good one that changes the other
  // setting: once the page shows that, every change before it has been taken in.
  const char* appearance = "org.freedesktop.appearance";
  const char* gnome = "org.gnome.desktop.a11y.interface";
  // Would turn contrast on if misread.
  portal.send(appearance, "contrast", g_variant_new_boolean(TRUE));
  portal.send(appearance, "contrast", g_variant_new_int32(1));
  portal.send(gnome, "high-contrast", g_variant_new_string("true"));
  portal.send(gnome, "high-contrast", g_variant_new_uint32(1));
  portal.send("org.example.elsewhere", "contrast", g_variant_new_uint32(1));
  portal.send(appearance, "color-scheme", g_variant_new_uint32(1));
  EXPECT_EQ(wait_for({true, false}), (MediaState{true, false})) << "after contrast garbage";
  // Would turn the dark style off if misread.
  portal.send(appearance, "color-scheme", g_variant_new_uint32(7));
  portal.send(appearance, "color-scheme", g_variant_new_int32(0));
  portal.send(appearance, "color-scheme", g_variant_new_string("default"));
  portal.send(appearance, "contrast", g_variant_new_uint32(1));
  EXPECT_EQ(wait_for({true, true}), (MediaState{true, true})) << "after dark-style garbage";
  // Would turn contrast off or the dark style on if misread.
  portal.send(appearance, "color-scheme", g_variant_new_uint32(0));
  EXPECT_EQ(wait_for({false, true}), (MediaState{false, true})) << "after the light style";
  portal.send(appearance, "contrast", g_variant_new_uint32(2));
  portal.send(appearance, "color-scheme", g_variant_new_int32(1));
  portal.send(appearance, "color-scheme", g_variant_new_string("prefer-dark"));
  portal.send("org.example.elsewhere", "color-scheme", g_variant_new_uint32(1));
  portal.send(gnome, "high-contrast", g_variant_new_boolean(FALSE));  // the portal's own wins
  portal.send(appearance, "contrast", g_variant_new_uint32(0));
  EXPECT_EQ(wait_for({false, false}), (MediaState{false, false}))
      << "after contrast 0, the last marker";
}

// The first read is answered only after a change was signalled: the change is newer.
TEST_F(DesktopAppearanceTest, AChangeSignalledBeforeTheFirstAnswerWins) {
  FakePortal portal([&](GDBusMethodInvocation* invocation) { portal.hold(invocation); });
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run_until([&] { return portal.reads() > 0; }, kSettleTime, "the portal read"));
  portal.send("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  EXPECT_EQ(wait_for({true, false}), (MediaState{true, false})) << "after the change";
  portal.answer_held(
      "({'org.freedesktop.appearance': {'color-scheme': <uint32 0>, 'contrast': <uint32 1>}},)");
  EXPECT_EQ(wait_for({true, true}), (MediaState{true, true})) << "after the late answer";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadPortal,
    ::testing::Values(
        BadPortalCase{"WrongValueTypes",
                      [](FakePortal&, GDBusMethodInvocation* invocation) {
                        answer_settings(invocation,
                                        "({'org.freedesktop.appearance': {'color-scheme': <'1'>,"
                                        " 'contrast': <true>},"
                                        " 'org.gnome.desktop.a11y.interface':"
                                        " {'high-contrast': <'true'>}},)");
                      }},
        BadPortalCase{"UnknownValues",
                      [](FakePortal&, GDBusMethodInvocation* invocation) {
                        answer_settings(invocation,
                                        "({'org.freedesktop.appearance': {'color-scheme': "
                                        "<uint32 9>, 'contrast': <uint32 4>}},)");
                      }},
        BadPortalCase{"OtherNamespaces",
                      [](FakePortal&, GDBusMethodInvocation* invocation) {
                        answer_settings(invocation,
                                        "({'org.example': {'color-scheme': <uint32 1>}},)");
                      }},
        BadPortalCase{"Error",
                      [](FakePortal&, GDBusMethodInvocation* invocation) {
                        g_dbus_method_invocation_return_dbus_error(
                            invocation, "org.freedesktop.portal.Error.NotFound", "nothing");
                      }},
        // The application's own read is held for ever (the web process's are answered).
        BadPortalCase{"NeverAnswers",
                      [](FakePortal& portal, GDBusMethodInvocation* invocation) {
                        portal.hold(invocation);
                      }}),
    [](const ::testing::TestParamInfo<BadPortalCase>& row) {
      return std::string(row.param.label);
    });

}  // namespace
}  // namespace webapp::testing
