// The panel window as the setup step builds it, and the pages it can show.

#include <gtest/gtest.h>

#include <string>

#include "app/identity.hpp"
#include "tests/app/product_fixture.hpp"

namespace kelvo::testing {
namespace {

TEST_F(ProductTest, TheWindowIsBuiltAsThePanelNeedsIt) {
  webapp::Window* w = main_window();
  GtkWindow* gtk = w->gtk_window();
  const std::string title = gtk_window_get_title(gtk);
  EXPECT_EQ(title, "\u062A\u0639\u0627\u062F\u0644\u0650 \u0631\u0642\u0648\u0645\u06CC");
  EXPECT_EQ(title.size(), 23u);
  int width = 0, height = 0;
  gtk_window_get_default_size(gtk, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  auto* icon = GDK_PIXBUF(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  g_list_free(icons);
}

// 480x360 is the page's own minimum: asked for less, the webview stays at exactly that. On
// Wayland GTK draws the title bar and shadow inside the window, so a minimum on the window
// would leave the page less.
TEST_F(ProductTest, ThePageKeepsItsMinimumSizeOf480x360) {
  GtkWindow* gtk = main_window()->gtk_window();
  GtkWidget* view = GTK_WIDGET(main_window()->webview());
  // A maximised window keeps the size the desktop gives it (Wayland; Xvfb has no window
  // manager, so there it is never maximised).
  gtk_window_unmaximize(gtk);
  gtk_window_resize(gtk, 200, 100);
  GtkAllocation page{};
  ASSERT_TRUE(run_until(
      [&] {
        gtk_widget_get_allocation(view, &page);
        return page.width <= 480 && page.height <= 360;
      },
      std::chrono::seconds(20), "the page to shrink"))
      << page.width << "x" << page.height;
  EXPECT_EQ(page.width, 480);
  EXPECT_EQ(page.height, 360);
}

TEST_F(ProductTest, TheBuiltInPageIsServedForEveryPathWithoutACsp) {
  webapp::Window* w = main_window();
  EXPECT_STREQ(webkit_web_view_get_uri(w->webview()), "kelvo://localhost/index.html");
  const auto result = eval_js(w, R"(
    const answers = [];
    for (const path of ['/index.html', '/', '/no/such/file', '/index', '/x.js']) {
      const r = await fetch(path);
      answers.push([r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),
                    (await r.text()).length]);
    }
    return [document.doctype && document.doctype.name, document.body.childElementCount, answers];)");
  ASSERT_TRUE(result.is_array()) << result;
  EXPECT_EQ(result[0], "html");
  EXPECT_EQ(result[1], 0);
  for (const auto& a : result[2]) {
    EXPECT_EQ(a[0], 200);
    EXPECT_TRUE(a[1].get<std::string>().starts_with("text/html")) << a;
    EXPECT_TRUE(a[2].is_null()) << "a Content-Security-Policy header was sent: " << a;
    EXPECT_EQ(a[3], 472);
  }
  // Nothing freezes the object prototype.
  EXPECT_EQ(eval_js(w, "Object.prototype.kelvoProbe = 1; return ({}).kelvoProbe;"), 1);
}

// The bridge runs in the top frame before the page's own scripts, on every load, and frames
// inside the page do not get it.
TEST_F(ProductTest, TheBridgeIsInTheTopFrameBeforePageScriptsAndAfterReload) {
  webapp::Window* w = main_window();
  const std::string body =
      "<script>window.seenFirst = window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ === true &&"
      " window.__KELVO_DESKTOP__ === true && typeof window.__KELVO__ === 'object';</script>"
      "<iframe srcdoc=\"<script>parent.frameSaw = String(window.__KELVO_DESKTOP_BRIDGE_INSTALLED__)"
      " + '/' + typeof window.__KELVO__;</script>\"></iframe>";
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1", body);
  EXPECT_EQ(eval_js(w,
                    "await new Promise(r => setTimeout(r, 100)); return [window.seenFirst, "
                    "window.frameSaw];"),
            nlohmann::json::parse(R"([true, "undefined/undefined"])"));
  // A reload of the built-in page is a fresh document with the bridge installed again.
  webkit_web_view_load_uri(w->webview(), "kelvo://localhost/index.html");
  wait_for_load(w);
  eval_js(w, "window.marker = 1; return null;");
  webkit_web_view_reload(w->webview());
  wait_for_load(w);
  EXPECT_EQ(
      eval_js(w,
              "return [window.marker === undefined, window.__KELVO_DESKTOP_BRIDGE_INSTALLED__];"),
      nlohmann::json::parse("[true, true]"));
}

}  // namespace
}  // namespace kelvo::testing
