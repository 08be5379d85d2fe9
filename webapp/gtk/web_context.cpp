// The one web context of the application: persistent website data, the sandbox of its web
// processes, the web-process extension that carries commands, the application's asset scheme,
// where downloads go and the user's languages.

#include <optional>
#include <string>

#include "webapp/gtk/app_runtime.hpp"
#include "webapp/gtk/asset_scheme.hpp"
#include "webapp/gtk/data_directory.hpp"
#include "webapp/gtk/download_guard.hpp"
#include "webapp/gtk/user_languages.hpp"
#include "webapp/gtk/web_sandbox.hpp"

namespace webapp {
namespace {

struct ExtensionSetup {
  std::string directory;
  std::string api_global;
};

void initialize_web_extensions_cb(WebKitWebContext* context, gpointer user_data) noexcept {
  const auto* setup = static_cast<const ExtensionSetup*>(user_data);
  webkit_web_context_set_web_extensions_directory(context, setup->directory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(s)", setup->api_global.c_str()));
}

// A WebDriver session (test builds only) drives the application's own first window rather
// than a window of its own.
WebKitWebView* automation_create_web_view_cb(WebKitAutomationSession*, gpointer runtime) noexcept {
  auto* self = static_cast<AppRuntime*>(runtime);
  Window* window = self->first_window();
  return window ? window->webview() : nullptr;
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer runtime) noexcept {
  const auto& identity = static_cast<AppRuntime*>(runtime)->config().identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(identity.version.major),
                                      static_cast<guint64>(identity.version.minor),
                                      static_cast<guint64>(identity.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_web_view_cb), runtime);
}

}  // namespace

Result<void> AppRuntime::create_web_context(const std::string& extensions_directory,
                                            bool automation, const GivenFolders& given,
                                            SandboxCheck& sandbox) {
  GObjectPtr<WebKitWebsiteDataManager> manager;
  std::optional<DataDirectories> dirs;
  // A WebDriver session keeps its web data in memory, for the process's life only: end-to-end
  // runs must neither see one another's data nor touch the user's own.
  if (!m_config.identity.identifier.empty() && !automation)
    dirs = prepare_data_directories(m_config.identity.identifier,
                                    given.data_home.value_or(g_get_user_data_dir()),
                                    given.cache_home.value_or(g_get_user_cache_dir()));
  if (dirs) {
    manager = adopt(webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                                    "base-cache-directory", dirs->cache.c_str(),
                                                    nullptr));
  } else {
    manager = adopt(webkit_website_data_manager_new_ephemeral());
  }
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context) return fail("cannot create the web context");
  if (auto confined = confine_web_processes(context.get(), sandbox); !confined) return confined;
  if (dirs) {
    GCharPtr cookies(g_build_filename(dirs->data.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (!extensions_directory.empty()) {
    // Without global API injection the extension installs nothing in pages.
    auto* setup =
        new ExtensionSetup{extensions_directory,
                           m_config.security.global_api ? m_config.page_api_global : std::string()};
    g_signal_connect_data(
        context.get(), "initialize-web-extensions", G_CALLBACK(initialize_web_extensions_cb), setup,
        [](gpointer p, GClosure*) { delete static_cast<ExtensionSetup*>(p); }, GConnectFlags{});
    // Without this the sandboxed web process silently loads no extension.
    webkit_web_context_add_path_to_sandbox(context.get(), extensions_directory.c_str(), TRUE);
  }
  register_asset_scheme(context.get(), m_config);
  guard_downloads(context.get());
  apply_user_languages(context.get());
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(automation_started_cb), this);
    m_automation = true;
  }
  m_context = std::move(context);
  return {};
}

}  // namespace webapp
