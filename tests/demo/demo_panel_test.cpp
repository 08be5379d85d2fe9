// The demo panel as the built-in page of the real product, driven through its own controls:
// speech through the bridge's messages, the streamed update with its progress bar, the
// installer hand-off, and the application info in the footer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <utility>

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
  // A size change queued since the last frame is laid out first, as the frame clock would:
  // gtk_widget_draw draws nothing while one is pending (seen on a loaded machine under headless
  // weston, whose frame callbacks came too late for the window's layout).
  gtk_container_check_resize(GTK_CONTAINER(gtk_widget_get_toplevel(widget)));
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

// A drawing's pixels, read in place.
struct Pixels {
  explicit Pixels(const GdkPixbuf* picture)
      : width(gdk_pixbuf_get_width(picture)),
        height(gdk_pixbuf_get_height(picture)),
        channels(gdk_pixbuf_get_n_channels(picture)),
        stride(gdk_pixbuf_get_rowstride(picture)),
        data(gdk_pixbuf_read_pixels(picture)) {}
  const guchar* at(int x, int y) const { return data + y * stride + x * channels; }
  int width, height, channels, stride;
  const guchar* data;
};

// The largest difference of one colour channel between two pixels.
int distance(const guchar* p, const guchar* q) {
  int most = 0;
  for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(int{p[k]} - int{q[k]}));
  return most;
}

// A box in device pixels, right and bottom outside.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
  bool operator==(const Box&) const = default;
  std::string text() const {
    return std::to_string(left) + "," + std::to_string(top) + " to " + std::to_string(right) + "," +
           std::to_string(bottom);
  }
};

// Compositing changes how the page reaches the screen, not what it shows: drawn with
// compositing off and on, the panel differs only inside its breathing circle, which moves.
// The two paths rasterise curved edges and blurred shadows a little differently (WebKitGTK
// 2.54 more than 2.50; text alike in both), and anti-aliasing keeps what an area covers while
// it moves a pixel's share: so the drawings are compared as 8×8 blocks of mean colour, as the
// mean colour of the whole, and by where they match best, not pixel by pixel.
TEST_F(DemoPanelTest, LooksTheSameWithCompositingOnAndOff) {
  WebKitWebView* view = main_window()->webview();
  WebKitSettings* settings = webkit_web_view_get_settings(view);

  // The page drawn in the mode asked for, once it has settled. WebKitGTK 2.50 switches the
  // open document; 2.54 starts a new web process for the new mode and loads the page afresh
  // there, a few hundred milliseconds later. The document tells its mode: 3D transforms need
  // compositing, so (-webkit-transform-3d) matches only with it on. A script in flight when
  // the process is replaced fails; the next one asks the new document.
  const std::string page_state =
      "return [matchMedia('(-webkit-transform-3d)').matches, document.readyState,"
      " document.fonts.status, document.getElementById('speech-status').dataset.state,"
      " document.getElementById('app-version').textContent];";
  // The view shows the page's frames some time after the page has made them. A dot of one
  // colour per mode, put in the circle (which the comparison leaves out) once the page has
  // settled, tells that a drawing is of a frame made since. The script puts it into the
  // document in view, again if that document was replaced, and says where the dot and the
  // circle are, in device pixels.
  auto place_dot = [](const std::array<int, 3>& colour) {
    const std::string rgb = "rgb(" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) +
                            ", " + std::to_string(colour[2]) + ")";
    return "let dot = document.getElementById('test-dot');"
           "if (!dot || dot.dataset.colour !== '" +
           rgb +
           "') {"
           "  dot?.remove();"
           "  dot = document.createElement('div');"
           "  dot.id = 'test-dot';"
           "  dot.style = 'position: absolute; inset: 50%; margin: -4px; width: 8px;"
           " height: 8px; z-index: 9';"
           "  dot.style.background = dot.dataset.colour = '" +
           rgb +
           "';"
           "  document.querySelector('.breath').append(dot);"
           "}"
           "const c = document.querySelector('.breath').getBoundingClientRect();"
           "const d = dot.getBoundingClientRect();"
           "const s = window.devicePixelRatio;"
           "return [c.left * s, c.top * s, c.right * s, c.bottom * s,"
           " (d.left + d.right) / 2 * s, (d.top + d.bottom) / 2 * s];";
  };
  struct Drawing {
    webapp::GObjectPtr<GdkPixbuf> picture;
    Box circle;  // a pixel wider on each side, for anti-aliasing
  };
  auto drawing_with = [&](WebKitHardwareAccelerationPolicy policy) {
    const bool compositing = policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    const auto settled =
        nlohmann::json::array({compositing, "complete", "loaded", "native", "1.0.0"});
    const std::array<int, 3> colour =
        compositing ? std::array{0, 255, 255} : std::array{255, 0, 255};
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
    Drawing drawing;
    nlohmann::json state, where;
    std::string seen = "nothing drawn";
    const bool done = run_until(
        [&] {
          auto outcome = run_js(main_window(), page_state);
          state = outcome.ok ? outcome.value : nlohmann::json(outcome.error);
          if (state != settled || webkit_web_view_is_loading(view)) return false;
          outcome = run_js(main_window(), place_dot(colour));
          where = outcome.ok ? outcome.value : nlohmann::json(outcome.error);
          if (!where.is_array() || where.size() != 6) return false;
          auto device = [&](std::size_t i) { return static_cast<int>(where[i].get<double>()); };
          drawing.circle = {device(0) - 1, device(1) - 1, device(2) + 1, device(3) + 1};
          drawing.picture = draw_view(view);
          const Pixels pixels(drawing.picture.get());
          const int x = device(4), y = device(5);
          if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return false;
          const guchar* p = pixels.at(x, y);
          seen = "rgb(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                 std::to_string(p[2]) + ") at " + std::to_string(x) + "," + std::to_string(y);
          for (std::size_t k = 0; k < 3; ++k)
            if (std::abs(int{p[k]} - colour[k]) > 8) return false;
          return true;
        },
        std::chrono::seconds(20),
        std::string("a drawing of the settled page with compositing ") +
            (compositing ? "on" : "off"));
    EXPECT_TRUE(done) << "the page's last state " << state.dump() << " (settled: " << settled.dump()
                      << "); the dot's place " << where.dump() << "; drawn there: " << seen;
    if (!done) drawing.picture.reset();
    return drawing;
  };
  const auto off = drawing_with(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const auto on = drawing_with(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  ASSERT_TRUE(off.picture && on.picture);
  const Pixels a(off.picture.get()), b(on.picture.get());
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_TRUE(off.circle == on.circle)
      << "the circle is at " << off.circle.text() << " with compositing off, at "
      << on.circle.text() << " with it on";
  const Box circle = off.circle;
  const int width = a.width, height = a.height;

  // A blank drawing would compare equal too.
  long drawn = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const guchar* p = a.at(x, y);
      if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++drawn;
    }
  EXPECT_GT(drawn, static_cast<long>(width) * height / 2) << "the drawing is mostly black";

  // Each block's mean colour: other text, a missing or moved element, a wrong colour in one
  // place. Measured: at most 4.3 levels apart on WebKitGTK 2.50 and 5.6 on 2.54, where a
  // pill's thin border curves; a changed word moves a block by tens of levels.
  constexpr int kBlock = 8;
  constexpr double kBlockLevels = 8;
  long blocks_apart = 0;
  double worst = 0;
  std::string worst_at;
  for (int by = 0; by + kBlock <= height; by += kBlock)
    for (int bx = 0; bx + kBlock <= width; bx += kBlock) {
      if (circle.overlaps({bx, by, bx + kBlock, by + kBlock})) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        int sum_off = 0, sum_on = 0;
        for (int y = by; y < by + kBlock; ++y)
          for (int x = bx; x < bx + kBlock; ++x) {
            sum_off += a.at(x, y)[k];
            sum_on += b.at(x, y)[k];
          }
        const double apart = std::abs(sum_off - sum_on) / double{kBlock * kBlock};
        if (apart > worst) {
          worst = apart;
          worst_at = std::to_string(bx) + "," + std::to_string(by);
        }
        if (apart > kBlockLevels) {
          ++blocks_apart;
          break;
        }
      }
    }
  EXPECT_EQ(blocks_apart, 0) << blocks_apart << " blocks of " << kBlock << "×" << kBlock
                             << " pixels outside the circle differ in mean colour by more than "
                             << kBlockLevels << " levels; the most, " << worst
                             << " levels, at the block at " << worst_at;

  // The mean colour of the whole: a colour cast or another colour space, even a slight one.
  // Measured: at most 0.03 levels apart in each channel.
  std::array<long, 3> signed_sum{};
  long counted = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (circle.contains(x, y)) continue;
      ++counted;
      for (std::size_t k = 0; k < 3; ++k) signed_sum[k] += int{b.at(x, y)[k]} - int{a.at(x, y)[k]};
    }
  for (std::size_t k = 0; k < 3; ++k) {
    const double cast = static_cast<double>(signed_sum[k]) / static_cast<double>(counted);
    EXPECT_LE(std::abs(cast), 1.0) << "with compositing on, channel "
                                   << "RGB"[k] << " is on average " << cast << " levels off";
  }

  // Where the drawings match best: unshifted. A page a pixel off (a wrong offset or scale
  // in one path) matches best shifted. Measured: shifting by a pixel makes the sum of the
  // differences of the two paths 20 to 36 times larger.
  const Box around_circle{circle.left - 2, circle.top - 2, circle.right + 2, circle.bottom + 2};
  auto differences_shifted = [&](int dx, int dy) {
    long sum = 0;
    for (int y = 2; y < height - 2; ++y)
      for (int x = 2; x < width - 2; ++x) {
        if (around_circle.contains(x, y)) continue;
        sum += distance(a.at(x, y), b.at(x + dx, y + dy));
      }
    return sum;
  };
  const long unshifted = differences_shifted(0, 0);
  long least = std::numeric_limits<long>::max();
  std::string least_at;
  for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    const long shifted = differences_shifted(dx, dy);
    if (shifted < least) {
      least = shifted;
      least_at = std::to_string(dx) + "," + std::to_string(dy);
    }
  }
  if (least <= unshifted) {
    ADD_FAILURE() << "the drawing with compositing on matches that with it off best shifted by "
                  << least_at << ": a sum of differences of " << least << " there against "
                  << unshifted << " unshifted";
  } else {
    EXPECT_GT(least, 2 * unshifted)
        << "the drawings differ nearly as much unshifted as shifted by a pixel (a sum of "
           "differences of "
        << unshifted << " against " << least << " shifted by " << least_at
        << "): they do not show the same page";
  }
}

}  // namespace
}  // namespace kelvo::testing
