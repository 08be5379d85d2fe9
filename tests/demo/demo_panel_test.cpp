// The demo panel as the built-in page of the real product, driven through its own controls:
// speech through the bridge's messages, the streamed update with its progress bar, the
// installer hand-off, and the application info in the footer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "tests/app/product_fixture.hpp"
#include "webapp/base/gobject_ptr.hpp"

namespace kelvo::demo {
extern const std::span<const webapp::EmbeddedAsset> demo_assets;
}

namespace kelvo::testing {
namespace {

constexpr std::string_view kInstallerName = "kelvo-wellbeing_1.0.1_amd64.deb";
// Three of the page's 512 KiB chunks, the last one short.
constexpr int kInstallerSize = 1'300'000;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoPanelTest : public ProductTest {
 protected:
  void adjust_configuration(webapp::AppConfig& config) override {
    config.assets.assign(demo::demo_assets.begin(), demo::demo_assets.end());
  }

  void SetUp() override {
    ProductTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(page("return document.title;"), "Kelvo Wellbeing: demo panel");
  }

  nlohmann::json page(const std::string& body) {
    return eval_js(main_window(), "const $ = (id) => document.getElementById(id);\n" + body);
  }

  // Waits, inside the page, until `condition` (a JavaScript expression) holds.
  bool wait_for(const std::string& condition, int timeout_ms = 15000) {
    const auto answer = page("const deadline = Date.now() + " + std::to_string(timeout_ms) +
                             ";\n"
                             "while (!(" +
                             condition +
                             ")) {\n"
                             "  if (Date.now() > deadline) return false;\n"
                             "  await new Promise((r) => setTimeout(r, 20));\n"
                             "}\n"
                             "return true;");
    return answer == true;
  }

  void click(const std::string& id) { page("$('" + id + "').click(); return null;"); }

  std::string state_of(const std::string& id) {
    const auto state = page("return $('" + id + "').dataset.state;");
    return state.is_string() ? state.get<std::string>() : state.dump();
  }

  std::vector<std::string> runs_of(const std::string& program) const {
    std::vector<std::string> found;
    for (const auto& run : program_runs()) {
      if (run == program || run.starts_with(program + " ")) found.push_back(run);
    }
    return found;
  }
};

TEST_F(DemoPanelTest, FooterShowsTheApplicationInfo) {
  ASSERT_TRUE(wait_for("$('app-version').textContent !== ''"));
  EXPECT_EQ(page("return [$('app-name').textContent, $('app-version').textContent,"
                 " $('shell-note').hidden];"),
            nlohmann::json::parse(R"(["Kelvo-wellbeing", "1.0.0", true])"));
}

TEST_F(DemoPanelTest, SpeakAndStopGoThroughTheBridgeToTheSpeechService) {
  // The bridge answers the page's ping only because spd-say is on PATH. Under load the pong
  // can come after the page's own wait has given up; it still counts, so wait for it.
  ASSERT_TRUE(wait_for("$('speech-status').dataset.state === 'native'"))
      << "no pong; state " << state_of("speech-status");
  EXPECT_TRUE(page("return $('speech-note').hidden;").get<bool>());

  page(R"(
    $('speech-text').value = 'Breathe in slowly';
    $('speech-text').dispatchEvent(new Event('input'));
    $('speech-lang').value = 'en-US';
    $('speech-rate').value = '1.5';
    $('speech-rate').dispatchEvent(new Event('input'));
    return null;)");
  EXPECT_EQ(page("return [$('speech-count').textContent, $('speech-rate-value').textContent];"),
            nlohmann::json::parse(R"(["17 / 400", "1.5×"])"));

  using webapp::testing::SpeechRequest;
  click("speech-speak");
  const auto spoken = SpeechRequest::speak("50", "en", "Breathe in slowly");
  ASSERT_TRUE(run_until(
      [&] {
        const auto requests = speech_requests();
        return std::find(requests.begin(), requests.end(), spoken) != requests.end();
      },
      std::chrono::seconds(10), "the message"));
  // Speaking cancels what the shell was saying first, and only that.
  auto requests = speech_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2], SpeechRequest::cancel_self());
  EXPECT_EQ(requests.back(), spoken);

  const std::size_t before = requests.size();
  click("speech-stop");
  ASSERT_TRUE(run_until([&] { return speech_requests().size() > before; }, std::chrono::seconds(10),
                        "the stop's cancel"));
  requests = speech_requests();
  EXPECT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back(), SpeechRequest::cancel_self());
}

// The page warns about a text over the limit, and the bridge cuts it there; the language and
// rate fields keep their defaults.
TEST_F(DemoPanelTest, AnOverlongTextIsCutToItsFirst400CodeUnits) {
  ASSERT_TRUE(wait_for("$('speech-status').dataset.state === 'native'"));
  page(R"(
    $('speech-text').value = 'x'.repeat(450);
    $('speech-text').dispatchEvent(new Event('input'));
    return null;)");
  EXPECT_EQ(
      page("return [$('speech-count').textContent, $('speech-count').classList.contains('over')];"),
      nlohmann::json::parse(R"(["450 / 400: only the first 400 are read", true])"));
  click("speech-speak");
  const auto spoken = webapp::testing::SpeechRequest::speak("0", "fa", std::string(400, 'x'));
  ASSERT_TRUE(
      run_until([&] { return !speech_requests().empty() && speech_requests().back() == spoken; },
                std::chrono::seconds(10), "the message"));
}

TEST_F(DemoPanelTest, AnInstallerIsStreamedWithProgressThenHandedToXdgOpen) {
  ASSERT_TRUE(wait_for("$('update-status').dataset.state === 'idle'"));
  EXPECT_EQ(page("return [$('update-send').disabled, $('update-install').disabled];"),
            nlohmann::json::parse("[true, true]"));

  // Pick a file as the file chooser would, and watch every value the progress bar takes.
  page("const name = '" + std::string(kInstallerName) +
       "';\nconst size = " + std::to_string(kInstallerSize) + R"(;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + 3) & 255;
    const picked = new DataTransfer();
    picked.items.add(new File([bytes], name, {type: 'application/vnd.debian.binary-package'}));
    $('update-file').files = picked.files;
    $('update-file').dispatchEvent(new Event('change'));
    window.barValues = [];
    const setter = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
    Object.defineProperty($('update-progress'), 'value', {
      get() { return setter.get.call(this); },
      set(v) { window.barValues.push(v); setter.set.call(this, v); },
    });
    return null;)");
  EXPECT_EQ(state_of("update-status"), "ready");
  EXPECT_FALSE(page("return $('update-send').disabled;").get<bool>());
  EXPECT_TRUE(page("return $('update-install').disabled;").get<bool>());

  click("update-send");
  ASSERT_TRUE(wait_for("['sent', 'error'].includes($('update-status').dataset.state)", 30000));
  ASSERT_EQ(state_of("update-status"), "sent") << page("return $('update-status').textContent;");

  // Reset to 0 by the page, then one step per chunk up to 100.
  const auto bar = page("return window.barValues;");
  ASSERT_TRUE(bar.is_array()) << bar;
  ASSERT_EQ(bar.size(), 4u) << bar;
  EXPECT_EQ(bar[0], 0);
  EXPECT_GT(bar[1].get<double>(), 0);
  EXPECT_LT(bar[1].get<double>(), bar[2].get<double>());
  EXPECT_LT(bar[2].get<double>(), 100);
  EXPECT_EQ(bar[3], 100);
  EXPECT_EQ(page("return $('update-progress').value;"), 100);
  EXPECT_TRUE(page("return $('update-progress-text').textContent;")
                  .get<std::string>()
                  .ends_with("(100 %)"));

  const fs::path scratch = scratch_dir() / kInstallerName;
  EXPECT_EQ(page("return $('update-path').textContent;"), scratch.string());
  const std::string written = read_file(scratch);
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kInstallerSize));
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (static_cast<unsigned char>(written[i]) != ((i * 7 + 3) & 255)) {
      FAIL() << "the scratch file differs from the picked file at byte " << i;
    }
  }
  EXPECT_FALSE(page("return $('update-install').disabled;").get<bool>());

  const long handles_before = app().use_count();
  click("update-install");
  ASSERT_TRUE(wait_for("$('update-status').dataset.state !== 'installing'"));
  EXPECT_EQ(state_of("update-status"), "installed")
      << page("return $('update-status').textContent;");
  ASSERT_TRUE(run_until([&] { return !runs_of("xdg-open").empty(); }, std::chrono::seconds(10),
                        "xdg-open"));
  EXPECT_EQ(runs_of("xdg-open"), std::vector<std::string>{"xdg-open " + scratch.string()});
  EXPECT_EQ(page("return [$('update-send').disabled, $('update-install').disabled,"
                 " $('update-file').disabled];"),
            nlohmann::json::parse("[true, true, true]"));
  // The shell leaves shortly after the hand-off: the exit timer holds the application until
  // it has asked for the exit.
  EXPECT_TRUE(run_until([&] { return app().use_count() <= handles_before; },
                        std::chrono::seconds(5), "the exit request"));
}

// The desktop's "reduce animations" setting reaches the page as prefers-reduced-motion, and
// the breathing circle then stands still. WebKit applies a change of the setting to the next
// document: a page that is open sees it after a reload.
TEST_F(DemoPanelTest, TheCircleStandsStillWhenTheDesktopReducesMotion) {
  const std::string animation =
      "return [matchMedia('(prefers-reduced-motion: reduce)').matches,"
      " getComputedStyle(document.querySelector('.breath-core')).animationName];";
  EXPECT_EQ(page(animation), nlohmann::json::parse(R"([false, "breathe"])"));
  GtkSettings* desktop = gtk_settings_get_default();
  gboolean animations = TRUE;
  g_object_get(desktop, "gtk-enable-animations", &animations, nullptr);
  g_object_set(desktop, "gtk-enable-animations", FALSE, nullptr);
  webkit_web_view_reload(main_window()->webview());
  wait_for_load(main_window());
  const auto reduced = page(animation);
  g_object_set(desktop, "gtk-enable-animations", animations, nullptr);
  EXPECT_EQ(reduced, nlohmann::json::parse(R"([true, "none"])"));
}

// What the webview shows, drawn as GTK draws it on screen, in device pixels.
webapp::GObjectPtr<GdkPixbuf> draw_view(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto pixbuf = webapp::adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
  cairo_surface_destroy(surface);
  return pixbuf;
}

// Compositing changes how the page reaches the screen, not what it shows: drawn with
// compositing off and on, the panel differs only inside its breathing circle, which moves.
TEST_F(DemoPanelTest, LooksTheSameWithCompositingOnAndOff) {
  WebKitWebView* view = main_window()->webview();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  const auto circle = page(
      "const r = document.querySelector('.breath').getBoundingClientRect();"
      "return [r.left, r.top, r.right, r.bottom, window.devicePixelRatio];");
  ASSERT_TRUE(circle.is_array() && circle.size() == 5) << circle.dump();

  // A drawing in which most pixels are black is one the new mode has not painted yet.
  auto painted = [](const GdkPixbuf* picture) {
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    const int n = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    long black = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const guchar* p = pixels + y * stride + x * n;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
      }
    return black < static_cast<long>(w) * h / 2;
  };
  auto frames_after = [&](WebKitHardwareAccelerationPolicy policy) {
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
    // Time for the new mode's first frames. No page script meanwhile: WebKitGTK 2.54 answers
    // a script that spans the switch with "Unsupported result type".
    spin_for(std::chrono::milliseconds(700));
    auto picture = draw_view(view);
    run_until([&] { return painted((picture = draw_view(view)).get()); }, std::chrono::seconds(10),
              "a painted view");
    return picture;
  };
  const auto off = frames_after(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const auto on = frames_after(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  ASSERT_TRUE(off && on);
  ASSERT_EQ(gdk_pixbuf_get_width(off.get()), gdk_pixbuf_get_width(on.get()));
  ASSERT_EQ(gdk_pixbuf_get_height(off.get()), gdk_pixbuf_get_height(on.get()));

  const double scale = circle[4].get<double>();
  // The circle's box in device pixels, a pixel wider on each side for anti-aliasing.
  const int left = static_cast<int>(circle[0].get<double>() * scale) - 1;
  const int top = static_cast<int>(circle[1].get<double>() * scale) - 1;
  const int right = static_cast<int>(circle[2].get<double>() * scale) + 1;
  const int bottom = static_cast<int>(circle[3].get<double>() * scale) + 1;
  const int width = gdk_pixbuf_get_width(off.get());
  const int height = gdk_pixbuf_get_height(off.get());
  const int channels = gdk_pixbuf_get_n_channels(off.get());
  const int stride_off = gdk_pixbuf_get_rowstride(off.get());
  const int stride_on = gdk_pixbuf_get_rowstride(on.get());
  const guchar* a = gdk_pixbuf_read_pixels(off.get());
  const guchar* b = gdk_pixbuf_read_pixels(on.get());
  auto at = [&](const guchar* pixels, int stride, int x, int y) {
    return pixels + y * stride + x * channels;
  };
  // The largest difference of one colour channel between two pixels.
  auto distance = [](const guchar* p, const guchar* q) {
    int most = 0;
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(int{p[k]} - int{q[k]}));
    return most;
  };
  // The two paths rasterise curved edges (rounded corners) a little differently; such a pixel
  // sits where its neighbours in the picture differ strongly among themselves.
  auto on_an_edge = [&](int x, int y) {
    const guchar* centre = at(a, stride_off, x, y);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        if (distance(centre, at(a, stride_off, nx, ny)) > 6) return true;
      }
    return false;
  };
  long edge_pixels = 0, flat_pixels = 0, drawn = 0;
  std::string first_flat;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* pa = at(a, stride_off, x, y);
      if (pa[0] != 0 || pa[1] != 0 || pa[2] != 0) ++drawn;
      if (x >= left && x < right && y >= top && y < bottom) continue;
      // Gradients may round one level apart.
      if (distance(pa, at(b, stride_on, x, y)) <= 3) continue;
      if (on_an_edge(x, y)) {
        ++edge_pixels;
      } else if (flat_pixels++ == 0) {
        first_flat = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  // A blank drawing would compare equal too.
  EXPECT_GT(drawn, static_cast<long>(width) * height / 2);
  EXPECT_EQ(flat_pixels, 0) << "outside the circle, pixels away from any edge differ, the first at "
                            << first_flat;
  // Anti-aliasing touches a few hundred edge pixels; a moved element or other text would
  // change thousands.
  EXPECT_LE(edge_pixels, static_cast<long>(width) * height / 1000)
      << edge_pixels << " edge pixels differ outside the circle";
}

}  // namespace
}  // namespace kelvo::testing
