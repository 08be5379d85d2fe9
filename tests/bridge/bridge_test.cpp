// The desktop bridge as the product installs it, driven through postMessage from the page,
// from frames inside it and with synthetic events of chosen origins, with the real speech
// commands, a recording `spd-say` to be found and a recording speech service behind them.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/desktop_bridge.hpp"
#include "tests/bridge/bridge_fixture.hpp"

namespace kelvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// U+1F600, one character but two UTF-16 code units.
const std::string kEmoji = "\xF0\x9F\x98\x80";
// What the channel reads a lone surrogate as: U+FFFD.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string html_attribute(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string data_url(const std::string& html) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
  std::string url = std::string("data:text/html;base64,") + encoded;
  g_free(encoded);
  return url;
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Rows print as their names, not as a dump of bytes.
template <typename Case>
concept NamedRow = requires(const Case& c) {
  { c.name } -> std::convertible_to<std::string_view>;
};

template <NamedRow Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---------------------------------------------------------------------------------------
// Ping and pong: a pong only where the access policy lets the page ask for speech. (That the
// page probes once is seen where the page counts the calls: NullOriginPageTest.)

enum class PageKind {
  kHtml,     // load_html at `url`: the origin without network
  kBuiltIn,  // the built-in page the setup step opened
  kServed,   // a page really served by the loopback server
};

struct PingCase {
  std::string name;
  PageKind kind;
  std::string url;
  bool allowed;  // by the access policy
};

class PingTest : public BridgeTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingTest, PongOnlyWhereThePolicyAllowsSpeech) {
  const PingCase& c = GetParam();
  switch (c.kind) {
    case PageKind::kHtml:
      show_panel(c.url);
      break;
    case PageKind::kBuiltIn:
      ASSERT_EQ(page("return location.href;"), "kelvo://localhost/index.html");
      page(harness_js() + "return null;");
      break;
    case PageKind::kServed:
      // Its host is 127.0.0.1, which the bridge trusts; only the policy stands in the way.
      server().add("/panel", panel_html());
      webkit_web_view_load_uri(main_window()->webview(), server().url("/panel").c_str());
      wait_for_load(main_window());
      break;
  }
  const Json origin = page("return location.origin;");

  if (c.allowed) {
    ASSERT_TRUE(ping_and_wait_for_pong());
    EXPECT_EQ(page("return t.pongs;"),
              Json::parse(R"([{"origin": )" + origin.dump() + R"(, "self": true}])"));
    // The answer holds for the page: every later ping is answered too.
    ASSERT_TRUE(ping_and_wait_for_pong());
    EXPECT_EQ(page("return t.pongs.length;"), 2);
  } else {
    post("{type: 'kelvo.tts.ping'}");
    // The bridge's probe was sent before this call, so it has been refused by now.
    EXPECT_THAT(page("return await window.__KELVO__.invoke('tts_available', {})"
                     ".then(() => 'answered', e => String(e));")
                    .get<std::string>(),
                HasSubstr("not allowed by ACL"));
    EXPECT_EQ(page("await t.sleep(300); return t.pongs.length;"), 0);
    post("{type: 'kelvo.tts.speak', text: 'hello'}");
    settle();
    EXPECT_EQ(probe_runs(), 0u);
    EXPECT_TRUE(speech_requests().empty());
  }
  EXPECT_EQ(page("return [t.consoleCalls, t.errors, t.rejections];"), Json::parse("[[], [], []]"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PingTest,
    ::testing::Values(
        PingCase{"panel_origin", PageKind::kHtml, kPanelUrl, true},
        PingCase{"deep_subdomain", PageKind::kHtml, "https://a.b.kelvo.app/x", true},
        PingCase{"built_in_page", PageKind::kBuiltIn, "", true},
        // The bridge trusts the bare domain and the loopback host; the policy does not.
        PingCase{"bare_domain", PageKind::kHtml, "https://kelvo.app/", false},
        PingCase{"plain_http", PageKind::kHtml, "http://app.kelvo.app/app/wellbeing", false},
        PingCase{"other_site", PageKind::kHtml, "https://example.org/", false},
        PingCase{"loopback_server", PageKind::kServed, "", false}),
    case_name<PingCase>);

// ---------------------------------------------------------------------------------------
// Speak: what reaches the speech service for each message, after a pong. Rate 1 is rate 0,
// "fa-IR" is language fa.

struct SpeakCase {
  std::string name;
  std::string message;            // JavaScript source
  std::optional<Request> spoken;  // nullopt: dropped by the bridge, no command call
};

class SpeakTest : public BridgeTest, public ::testing::WithParamInterface<SpeakCase> {};

TEST_P(SpeakTest, ReachesTheClientAsTheBridgeCutsAndDefaultsIt) {
  const SpeakCase& c = GetParam();
  show_panel();
  ASSERT_TRUE(ping_and_wait_for_pong());
  post(c.message);
  settle();
  // Every tts_speak call probes again: one run is one command call.
  EXPECT_EQ(probe_runs(), c.spoken ? 1u : 0u);
  if (c.spoken) {
    ASSERT_TRUE(wait_for_messages(1));
    EXPECT_EQ(speech_requests(), (Requests{Request::cancel_self(), *c.spoken}));
  } else {
    EXPECT_TRUE(speech_requests().empty());
  }
  EXPECT_EQ(page("return [t.consoleCalls, t.errors, t.rejections];"), Json::parse("[[], [], []]"));
}

std::string speak(const std::string& fields) { return "{type: 'kelvo.tts.speak', " + fields + "}"; }

std::vector<SpeakCase> speak_cases() {
  return {
      {"plain_text", speak("text: 'hello'"), speaking("hello")},
      {"options_are_spoken", speak("text: '-h'"), speaking("-h")},
      {"inner_line_break_kept", speak("text: 'one\\ntwo'"), speaking("one\ntwo")},
      {"cut_at_400", speak("text: 'a'.repeat(450)"), speaking(std::string(400, 'a'))},
      // The cut comes before the trim: leading blanks count towards the 400...
      {"leading_blanks_count", speak("text: ' '.repeat(10) + 'b'.repeat(440)"),
       speaking(std::string(390, 'b'))},
      // ...and blanks left at the end by the cut are trimmed.
      {"blanks_at_the_cut_trimmed", speak("text: 'c'.repeat(395) + ' '.repeat(10) + 'd'"),
       speaking(std::string(395, 'c'))},
      {"blank_head_longer_than_the_cut", speak("text: ' '.repeat(400) + 'x'"), std::nullopt},
      // Code units, not characters: 400 emoji are cut to 200.
      {"astral_text_cut_by_code_units", speak("text: '\\u{1F600}'.repeat(400)"),
       speaking(repeat(kEmoji, 200))},
      {"surrogate_pair_ends_at_400", speak("text: 'e'.repeat(398) + '\\u{1F600}'"),
       speaking(std::string(398, 'e') + kEmoji)},
      // The cut leaves a lone high surrogate; the channel reads it as U+FFFD, so the speak
      // still goes ahead instead of failing as text a strict JSON reader refuses.
      {"surrogate_pair_split_at_400", speak("text: 'e'.repeat(399) + '\\u{1F600}'"),
       speaking(std::string(399, 'e') + kReplacement)},
      {"page_trim_blanks", speak("text: '\\u00a0\\u2003 hi\\u2028\\ufeff\\n'"), speaking("hi")},
      {"empty_text", speak("text: ''"), std::nullopt},
      {"spaces_only", speak("text: '   '"), std::nullopt},
      {"unicode_blanks_only", speak("text: '\\u00a0\\u3000\\u2028\\ufeff\\t\\r\\n'"), std::nullopt},
      {"missing_text", speak("lang: 'en'"), std::nullopt},
      {"number_text", speak("text: 42"), std::nullopt},
      {"null_text", speak("text: null"), std::nullopt},
      {"array_text", speak("text: ['hi']"), std::nullopt},
      {"string_object_text", speak("text: new String('hi')"), std::nullopt},
      {"rate_2_stays", speak("text: 'r', rate: 2"), speaking("r", "100")},
      {"rate_1_5", speak("text: 'r', rate: 1.5"), speaking("r", "50")},
      {"rate_0_5", speak("text: 'r', rate: 0.5"), speaking("r", "-50")},
      // Passed on as it is; the native side clamps it to 0.1.
      {"rate_tiny", speak("text: 'r', rate: 0.05"), speaking("r", "-90")},
      {"rate_zero", speak("text: 'r', rate: 0"), speaking("r", "0")},
      {"rate_negative", speak("text: 'r', rate: -1"), speaking("r", "0")},
      {"rate_above_2", speak("text: 'r', rate: 2.01"), speaking("r", "0")},
      {"rate_numeric_string", speak("text: 'r', rate: '1.5'"), speaking("r", "0")},
      {"rate_missing", speak("text: 'r'"), speaking("r", "0")},
      {"rate_nan", speak("text: 'r', rate: NaN"), speaking("r", "0")},
      {"rate_infinity", speak("text: 'r', rate: Infinity"), speaking("r", "0")},
      {"rate_null", speak("text: 'r', rate: null"), speaking("r", "0")},
      {"lang_missing", speak("text: 'l'"), speaking("l", "0", "fa")},
      {"lang_number", speak("text: 'l', lang: 42"), speaking("l", "0", "fa")},
      {"lang_null", speak("text: 'l', lang: null"), speaking("l", "0", "fa")},
      {"lang_empty", speak("text: 'l', lang: ''"), speaking("l", "0", "")},
      {"lang_region", speak("text: 'l', lang: 'en-US'"), speaking("l", "0", "en")},
      {"lang_underscore", speak("text: 'l', lang: 'de_DE'"), speaking("l", "0", "de")},
  };
}

INSTANTIATE_TEST_SUITE_P(Messages, SpeakTest, ::testing::ValuesIn(speak_cases()),
                         case_name<SpeakCase>);

// ---------------------------------------------------------------------------------------
// The probe: once per page load, false while it waits, and never started by a stop.

TEST_F(BridgeTest, TwoSpeaksBeforeTheProbeAnswersOnlyTheFirstIsSpoken) {
  show_panel();
  // Both messages are dispatched in one task, so the second is handled while the first one's
  // probe surely still waits (posted messages are separate tasks, and a quick answer could
  // come in between them).
  page(
      "const send = (text) => window.dispatchEvent(new MessageEvent('message', {"
      "    data: {type: 'kelvo.tts.speak', text}, origin: location.origin, source: window}));"
      "send('first');"
      "send('second');"
      "return null;");
  ASSERT_TRUE(wait_for_messages(1));
  // Once the probe has answered, speech goes ahead.
  post(speak("text: 'third'"));
  settle();
  ASSERT_TRUE(wait_for_messages(2));
  EXPECT_EQ(probe_runs(), 2u);  // "first" and "third"
  EXPECT_THAT(messages(), ElementsAre(speaking("first"), speaking("third")));
}

TEST_F(BridgeTest, StopDoesNothingUntilSpeechIsKnownOnThisPage) {
  show_panel();
  post("{type: 'kelvo.tts.stop'}");
  // A stop while the probe waits finds speech not yet known. Both are dispatched in one task,
  // as in the test above: posted messages are separate tasks, and a quick answer to the ping
  // could come in between them.
  page(
      "const send = (type) => window.dispatchEvent(new MessageEvent('message', {"
      "    data: {type}, origin: location.origin, source: window}));"
      "send('kelvo.tts.ping');"
      "send('kelvo.tts.stop');"
      "return await t.waitFor(() => t.pongs.length === 1, 5000);");
  settle();
  EXPECT_EQ(probe_runs(), 0u);
  EXPECT_EQ(cancels(), 0u);

  post("{type: 'kelvo.tts.stop'}");
  settle();
  EXPECT_EQ(probe_runs(), 1u);
  EXPECT_EQ(speech_requests(), Requests{Request::cancel_self()});

  // A new page starts with speech unknown again.
  show_panel();
  post("{type: 'kelvo.tts.stop'}");
  settle();
  EXPECT_EQ(probe_runs(), 1u);
  EXPECT_EQ(cancels(), 1u);
}

// ---------------------------------------------------------------------------------------
// Real senders in frames of the page.

// A frame that pings its parent when told to and reports what came back. Its own
// postMessage is wrapped, which shows the target origin wherever the bridge can reach that
// wrapper (a same-origin frame); elsewhere the pong's arrival is what shows.
std::string frame_page(const std::string& name) {
  return "<!doctype html><script>(function () {"
         "  const name = '" +
         name +
         "';"
         "  const post = window.postMessage;"
         "  window.postMessage = function (m, target) {"
         "    if (m && m.type === 'kelvo.tts.pong')"
         "      parent.postMessage({type: 'test.report', name: name, target: target}, '*');"
         "    return post.apply(this, arguments);"
         "  };"
         "  addEventListener('message', function (e) {"
         "    if (!e.data) return;"
         "    if (e.data.type === 'test.go') parent.postMessage({type: 'kelvo.tts.ping'}, '*');"
         "    if (e.data.type === 'kelvo.tts.pong')"
         "      parent.postMessage({type: 'test.report', name: name, pongFrom: e.origin,"
         "                          fromTop: e.source === parent}, '*');"
         "  });"
         "  parent.postMessage({type: 'test.report', name: name, loaded: self.origin}, '*');"
         "})();</script>";
}

TEST_F(BridgeTest, TrustedFramesGetThePongInTheirOwnWindowAndNullFramesNone) {
  server().add("/ip", frame_page("ip"));
  server().add("/localhost", frame_page("localhost"));
  // The top page is at the built-in page's origin: the policy allows it, and unlike an https
  // page it may hold http frames, which the loopback frames need. Each frame's origin:
  //   ip, localhost: the loopback server under two host names, two other origins that the
  //                  bridge trusts by host name;
  //   same_origin:   srcdoc, the page's own origin;
  //   data, sandboxed: opaque origins, which post as "null".
  const std::string frames = "<iframe src=\"" + server().url("/ip") + "\"></iframe>" +
                             "<iframe src=\"" + server().url("/localhost", "localhost") +
                             "\"></iframe>" + "<iframe srcdoc=\"" +
                             html_attribute(frame_page("same_origin")) + "\"></iframe>" +
                             "<iframe src=\"" + data_url(frame_page("data")) + "\"></iframe>" +
                             "<iframe sandbox=\"allow-scripts\" srcdoc=\"" +
                             html_attribute(frame_page("sandboxed")) + "\"></iframe>";
  show_panel("kelvo://localhost/frames.html", frames);
  ASSERT_EQ(page("return await t.waitFor(() => t.reports.length === 5, 5000);"), true);
  const unsigned port = server().port();
  const Json loaded =
      page("const o = {}; for (const r of t.reports) o[r.name] = r.loaded; return o;");
  EXPECT_EQ(loaded, (Json{{"ip", "http://127.0.0.1:" + std::to_string(port)},
                          {"localhost", "http://localhost:" + std::to_string(port)},
                          {"same_origin", "kelvo://localhost"},
                          {"data", "null"},
                          {"sandboxed", "null"}}));

  // The probe first: a frame's ping while it waits would get no pong.
  ASSERT_TRUE(ping_and_wait_for_pong());
  // The "null" frames are asked first, so their pongs, if any, would come first too.
  page(
      "t.reports = [];"
      "for (const i of [3, 4, 0, 1, 2]) frames[i].postMessage({type: 'test.go'}, '*');"
      "await t.waitFor(() => t.reports.length >= 4, 5000);"
      "await t.sleep(300);"
      "return null;");
  const std::string top = "kelvo://localhost";
  const Json reports = page(
      "return t.reports.map(r => { delete r.type; return r; })"
      ".sort((a, b) => JSON.stringify(a) < JSON.stringify(b) ? -1 : 1);");
  EXPECT_EQ(reports, Json::parse(R"([
    {"fromTop": true, "name": "ip", "pongFrom": ")" +
                                 top + R"("},
    {"fromTop": true, "name": "localhost", "pongFrom": ")" +
                                 top + R"("},
    {"fromTop": false, "name": "same_origin", "pongFrom": ")" +
                                 top + R"("},
    {"name": "same_origin", "target": ")" +
                                 top + R"("}
  ])"))
      << "the same-origin frame's pong passes its own wrapper, which then is its source";
  // No pong went to the top for the frames' pings, and nothing probed again.
  EXPECT_EQ(page("return t.pongs.length;"), 1);
  EXPECT_EQ(probe_runs(), 0u);
}

// ---------------------------------------------------------------------------------------
// Which origins are trusted. A frame can only send with its own origin, and no frame here
// can have an origin such as https://evilkelvo.app (there is no DNS); the bridge reads
// nothing but event.origin, so a synthetic MessageEvent with a chosen origin tests its
// origin check exactly.

struct OriginCase {
  const char* name;
  const char* origin;
  bool trusted;
};

constexpr OriginCase kOriginCases[] = {
    {"own_origin", "https://app.kelvo.app", true},
    {"product_domain", "https://kelvo.app", true},
    {"subdomain", "https://www.kelvo.app", true},
    {"deep_subdomain", "https://a.b.c.kelvo.app", true},
    {"scheme_and_port_ignored", "http://kelvo.app:8080", true},
    {"other_scheme", "wss://x.kelvo.app", true},
    {"host_compared_after_parsing", "https://APP.KELVO.APP", true},
    {"localhost_dev_server", "http://localhost:5173", true},
    {"localhost_https", "https://localhost", true},
    {"loopback_ip", "http://127.0.0.1:8000", true},
    {"ipv6_loopback", "http://[::1]:8080", false},
    {"any_address", "http://0.0.0.0:8000", false},
    {"localhost_subdomain", "http://sub.localhost:3000", false},
    {"no_dot_boundary", "https://evilkelvo.app", false},
    {"product_domain_as_prefix", "https://kelvo.app.evil.example", false},
    {"other_loopback_ip", "http://127.0.0.2", false},
    {"null", "null", false},
    {"empty", "", false},
    {"not_a_url", "kelvo.app", false},
};

class OriginTest : public BridgeTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginTest, OnlyTrustedOriginsArePongedSpokenForAndStopped) {
  const OriginCase& c = GetParam();
  show_panel();
  ASSERT_TRUE(ping_and_wait_for_pong());
  page("t.recordPongTargets(); return null;");
  page(
      "const send = data => window.dispatchEvent(new MessageEvent('message',"
      "    {data: data, origin: " +
      Json(c.origin).dump() +
      ", source: window}));"
      "send({type: 'kelvo.tts.ping'});"
      "send({type: 'kelvo.tts.speak', text: 'from elsewhere'});"
      "send({type: 'kelvo.tts.stop'});"
      "await t.sleep(0);"
      "return null;");
  settle();
  // A trusted ping is answered to its own origin, even where that is not this window's (the
  // engine then drops the pong; the page's wrapper has seen it).
  EXPECT_EQ(page("return t.pongTargets;"), c.trusted ? Json::array({c.origin}) : Json::array());
  EXPECT_EQ(probe_runs(), c.trusted ? 2u : 0u);  // tts_speak and tts_stop
  if (c.trusted) {
    ASSERT_TRUE(wait_for_messages(1));
    // The speaker is not waited for, so its record may come after the stop's.
    EXPECT_EQ(messages(), Requests{speaking("from elsewhere")});
    EXPECT_EQ(cancels(), 2u);
  } else {
    EXPECT_TRUE(speech_requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginTest, ::testing::ValuesIn(kOriginCases),
                         case_name<OriginCase>);

// ---------------------------------------------------------------------------------------
// Once per page, and silent.

TEST_F(BridgeTest, ASecondInjectionAddsNoSecondListener) {
  show_panel();
  const std::string again = std::string(bridge::desktop_bridge_js) + "\nreturn null;";
  page(again);
  page(again);
  ASSERT_TRUE(ping_and_wait_for_pong());
  ASSERT_TRUE(ping_and_wait_for_pong());
  EXPECT_EQ(page("await t.sleep(300); return t.pongs.length;"), 2);
  post(speak("text: 'once'"));
  settle();
  EXPECT_EQ(probe_runs(), 1u);
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(speech_requests(), (Requests{Request::cancel_self(), speaking("once")}));
}

// The bridge takes what it calls before the page's scripts run: a page that replaces those
// built-ins afterwards changes neither its checks nor its cut.
TEST_F(BridgeTest, APageThatReplacesBuiltInsChangesNothingInTheBridge) {
  show_panel(kPanelUrl,
             "<script>(function () {"
             "  const broken = function () { throw new Error('replaced by the page'); };"
             "  String.prototype.slice = broken;"
             "  String.prototype.trim = broken;"
             "  String.prototype.startsWith = broken;"
             "  Function.prototype.call = broken;"
             "  Function.prototype.bind = broken;"
             "  Reflect.apply = broken;"
             "  Promise.resolve = broken;"
             "  window.URL = broken;"
             "})();</script>");
  ASSERT_TRUE(ping_and_wait_for_pong());
  post(speak("text: ' ' + 'a'.repeat(450)"));
  settle();
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(speech_requests(), (Requests{Request::cancel_self(), speaking(std::string(399, 'a'))}));
  // A subdomain's origin goes through the URL parser the bridge took; a look-alike host does
  // not pass.
  page(
      "const send = (origin) => window.dispatchEvent(new MessageEvent('message', {"
      "    data: {type: 'kelvo.tts.speak', text: origin}, origin, source: window}));"
      "send('https://deep.sub.kelvo.app');"
      "send('https://kelvo.app.evil.example');"
      "return null;");
  settle();
  ASSERT_TRUE(wait_for_messages(2));
  EXPECT_EQ(page("await t.sleep(300); return null;"), nullptr);
  EXPECT_THAT(messages(),
              ElementsAre(speaking(std::string(399, 'a')), speaking("https://deep.sub.kelvo.app")));
}

TEST_F(ConsoleCaptureTest, NothingReachesTheConsoleAndNothingIsThrownIntoThePage) {
  show_panel();
  // Messages that are not ours, or not quite: all ignored before the probe.
  for (const char* message :
       {"null", "0", "'kelvo.tts.ping'", "{}", "{type: 5}", "{type: ['kelvo.tts.ping']}",
        "{type: 'kelvo.tts.'}", "{type: 'kelvo.tts.pong'}", "{type: 'kelvo.tts.other'}",
        "{type: 'KELVO.TTS.PING'}", "{type: ' kelvo.tts.ping'}"}) {
    post(message);
  }
  settle();
  EXPECT_EQ(probe_runs(), 0u);
  ASSERT_TRUE(ping_and_wait_for_pong());
  post(speak("text: 'x'.repeat(100000), lang: 'x'.repeat(1000), rate: 1e308"));
  settle();
  // Events a page can make itself: data whose fields throw when read, and a source that
  // throws when the pong is posted to it (a port's second argument is a transfer list).
  page(
      "const send = init => window.dispatchEvent(new MessageEvent('message',"
      "    Object.assign({origin: location.origin}, init)));"
      "send({data: {get type() { throw new Error('type'); }}});"
      "send({data: {type: 'kelvo.tts.speak', get text() { throw new Error('text'); }}});"
      "const revoked = Proxy.revocable({}, {}); revoked.revoke();"
      "send({data: revoked.proxy});"
      "send({data: {type: 'kelvo.tts.ping'}, source: new MessageChannel().port1});"
      "send({data: {type: 'kelvo.tts.ping'}, source: null});"
      "await t.sleep(100);"
      "return null;");
  settle();
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(messages(), Requests{speaking(std::string(400, 'x'), "0", std::string(1000, 'x'))});
  EXPECT_EQ(page("return [t.consoleCalls, t.errors, t.rejections];"), Json::parse("[[], [], []]"));
  EXPECT_EQ(console_messages(), std::vector<std::string>{});
}

// A failed speak is not the bridge's to handle: its rejection reaches the page's own handling
// of unhandled rejections.
TEST_F(BridgeTest, AFailedSpeakIsLeftToThePagesUnhandledRejections) {
  show_panel();
  ASSERT_TRUE(ping_and_wait_for_pong());
  post(speak("text: 'hello\\u0000', lang: 'en-US'"));
  post(speak("text: 'he\\u0000llo'"));
  settle();
  EXPECT_EQ(page("await t.waitFor(() => t.rejections.length === 2, 5000); return t.rejections;"),
            Json::parse(R"(["nul byte found in provided data",
                            "nul byte found in provided data"])"));
  // Each cancelled what was playing; neither started anything.
  EXPECT_EQ(speech_requests(), (Requests{Request::cancel_self(), Request::cancel_self()}));
  EXPECT_EQ(page("return [t.consoleCalls, t.errors];"), Json::parse("[[], []]"));
}

// ---------------------------------------------------------------------------------------
// A page whose own origin is "null". The access policy allows no such page, so the real
// commands would refuse its probe; here the page has no page-side API of the product and
// brings a stand-in of its own, which the bridge looks up at each call like the real one.

class NullOriginPageTest : public BridgeTest {
 protected:
  void adjust_configuration(webapp::AppConfig& config) override { config.page_api_global.clear(); }
};

TEST_F(NullOriginPageTest, NullMessagesAreTrustedAndAnsweredToAnyOrigin) {
  const std::string stand_in =
      "<script>t.calls = [];"
      "window.__KELVO__ = {invoke: function (cmd, args) {"
      "  t.calls.push([cmd, args]); return Promise.resolve(cmd === 'tts_available');"
      "}};</script>";
  const std::string frame = "<iframe src=\"" + data_url(frame_page("data")) + "\"></iframe>";
  load_html(main_window(), panel_html(stand_in + frame), "about:blank");
  ASSERT_EQ(page("return location.origin;"), "null");
  ASSERT_EQ(page("return await t.waitFor(() => t.reports.length === 1, 5000);"), true);
  page("t.recordPongTargets(); return null;");
  ASSERT_TRUE(ping_and_wait_for_pong());
  EXPECT_EQ(page("return t.pongTargets;"), Json::parse(R"(["*"])"));

  page(
      "t.reports = []; frames[0].postMessage({type: 'test.go'}, '*');"
      "return await t.waitFor(() => t.reports.length === 1, 5000);");
  EXPECT_EQ(page("return t.reports[0];"),
            Json::parse(R"({"type": "test.report", "name": "data", "pongFrom": "null",
                            "fromTop": true})"));

  // What the bridge hands to tts_speak: the cut leaves 399 letters and a lone high
  // surrogate (the real channel turns it into U+FFFD, see SpeakTest).
  post(speak("text: 'e'.repeat(399) + '\\u{1F600}', rate: 2, lang: ''"));
  EXPECT_EQ(page("const [cmd, args] = t.calls[t.calls.length - 1];"
                 "return [cmd, args.text.length, args.text.charCodeAt(399).toString(16),"
                 "        args.text.slice(0, 399) === 'e'.repeat(399), args.lang, args.rate];"),
            Json::parse(R"(["tts_speak", 400, "d83d", true, "", 2])"));
  // Two pings and a speak, one probe: it runs once per page load.
  EXPECT_EQ(page("return t.calls.map(c => c[0]);"),
            Json::parse(R"(["tts_available", "tts_speak"])"));
  EXPECT_EQ(page("return [t.consoleCalls, t.errors, t.rejections];"), Json::parse("[[], [], []]"));
}

}  // namespace
}  // namespace kelvo::testing

int main(int argc, char** argv) { return kelvo::testing::run_bridge_tests(argc, argv); }
