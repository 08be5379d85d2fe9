// The command channel end to end: page script in a real window calls the page-side API, the
// web-process extension forwards the call with the frame's URL, the UI process checks it and
// answers once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/webview_test.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/core/layer_commands.hpp"

namespace webapp::testing {
namespace {

// The origin is the one test_policy grants as a remote page. The query is there because
// ASameOriginChildCallsAsTheTopPage compares the caller's URL with this whole string.
constexpr const char* kAppUrl = "https://app.test.example/panel?x=1";

// A small application: one allowed origin, the window "main", and a handler that records
// what reached it.
struct Recorder {
  std::vector<Invocation*> live;
  // The handler pushes one entry to each of commands, callers and payloads for a call, so the same
  // index in all three belongs to the same call.
  std::vector<std::string> commands;
  std::vector<Caller> callers;
  std::vector<Payload> payloads;
};

// Each command gets three grants, all limited to the window label "main": one without a remote
// pattern, one for the application's origin and one for the loopback server. The patterns are
// constants, so their parse results are dereferenced unchecked; an edit that makes one invalid
// breaks every test using this policy.
AccessPolicy test_policy() {
  AccessPolicy policy;
  policy.has_app_permissions = true;
  auto main = *url::Glob::compile("main");
  auto remote = *url::compile_scope_pattern("https://app.test.example");
  url::UrlPatternInit loopback;
  loopback.protocol = "http";
  // A page served as "localhost" does not match this host name, even from the same server and
  // port. The back/forward and frame tests rely on that to get a page without a grant.
  loopback.hostname = "127.0.0.1";
  // The wildcard lets the tests use whatever port the loopback server listens on.
  loopback.port = "*";
  auto local_server = *url::UrlPattern::create(loopback);
  // "missing" is listed although no branch of the handler answers it: it must pass the policy so
  // that the test sees the "not found" answer and not a refusal. The layer's own event and
  // application commands need grants too, just like the handler's.
  for (std::string c : std::initializer_list<std::string>{
           "echo", "fail", "throw", "raw", "emit", "missing",
           std::string(layer_commands::kEventListen), std::string(layer_commands::kEventUnlisten),
           std::string(layer_commands::kAppName), std::string(layer_commands::kAppVersion),
           std::string(layer_commands::kAppIdentifier)}) {
    policy.allowed[c] = {Grant{std::nullopt, {main}, {}}, Grant{remote, {main}, {}},
                         Grant{local_server, {main}, {}}};
  }
  return policy;
}

AppConfig test_config() {
  AppConfig config;
  // AppInformationComesFromTheConfiguration reads these three values back through the page API, so
  // they must change together with that test.
  config.identity = {"Test-app", *SemVer::parse("2.3.4"), "org.example.test"};
  // The page scripts in this file spell this name out, so changing it here means changing them
  // all.
  config.page_api_global = "__TESTAPI__";
  config.asset_scheme = "webapptest";
  config.access_policy = std::make_shared<const AccessPolicy>(test_policy());
  return config;
}

class ChannelTest : public WebViewTest {
 protected:
  void SetUp() override {
    start_app(test_config(), [this](Invocation& call) { return handle(call); });
  }

  // Returns true once the command has been dealt with and false for a name it does not know, which
  // leaves the answer to the layer. The call is recorded before any branch is chosen, so an empty
  // m_seen means that the handler was never entered, not merely that a command failed.
  bool handle(Invocation& call) {
    m_seen.commands.push_back(call.command);
    m_seen.callers.push_back(call.caller);
    m_seen.payloads.push_back(call.payload);
    if (call.command == "echo") {
      // std::get throws if the payload is raw bytes, so "echo" is only for calls with JSON
      // arguments.
      const auto& args = std::get<nlohmann::json>(call.payload);
      // Going through text converts the sorted json type to the ordered one the responder takes.
      // The echo therefore comes back with its keys in sorted order, and dump() throws on a string
      // that is not valid UTF-8, so a badly converted string cannot pass unnoticed.
      call.responder.resolve(nlohmann::ordered_json::parse(args.dump()));
    } else if (call.command == "fail") {
      call.responder.reject("it went wrong");
    } else if (call.command == "throw") {
      // Leaves without using the responder; the test expects the exception's text to reach the
      // page as the rejection.
      throw std::runtime_error("thrown inside the command");
    } else if (call.command == "raw") {
      // get_if gives null when the payload is JSON. Answering "json" then makes a buffer that was
      // sent as text show up as a wrong value instead of an exception.
      const auto* raw = std::get_if<RawPayload>(&call.payload);
      call.responder.resolve(raw ? nlohmann::ordered_json(*raw) : nlohmann::ordered_json("json"));
    } else if (call.command == "emit") {
      // The event goes out before the call is answered, and the two may reach the page separately,
      // which is why the page scripts wait a little after the call before they look at what was
      // heard.
      call.app->emit("test://progress", nlohmann::ordered_json{{"b", 2}, {"a", 1}});
      call.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

  // The markup is loaded with kAppUrl as its address, so the page has the granted origin without a
  // server behind it.
  Window* open_app_page(const std::string& body = "") {
    return open_html("main", "<!doctype html><body>" + body + "</body>", kAppUrl);
  }

  Recorder m_seen;
};

TEST_F(ChannelTest, ResolvesWithTheAnswerAndRejectsWithThePlainString) {
  Window* w = open_app_page();
  EXPECT_EQ(eval_js(w, "return await __TESTAPI__.invoke('echo', {n: 1, s: 'x', list: [true]});"),
            nlohmann::json::parse(R"({"n":1,"s":"x","list":[true]})"));
  // The script returns typeof e as well, so a rejection with an Error object carrying the same
  // message would fail.
  EXPECT_EQ(eval_js(w,
                    "try { await __TESTAPI__.invoke('fail', {}); return 'resolved'; }"
                    " catch (e) { return [typeof e, e]; }"),
            nlohmann::json::parse(R"(["string","it went wrong"])"));
  EXPECT_EQ(eval_js(w, "try { await __TESTAPI__.invoke('throw'); } catch (e) { return e; }"),
            "thrown inside the command");
}

TEST_F(ChannelTest, AbsentArgumentsArriveAsAnEmptyObject) {
  Window* w = open_app_page();
  EXPECT_EQ(eval_js(w, "return await __TESTAPI__.invoke('echo');"), nlohmann::json::object());
}

TEST_F(ChannelTest, UnknownCommandIsAnsweredByTheLayer) {
  Window* w = open_app_page();
  EXPECT_EQ(eval_js(w, "try { await __TESTAPI__.invoke('missing', {}); } catch (e) { return e; }"),
            "command missing not found");
}

TEST_F(ChannelTest, ByteBuffersArriveAsARawPayload) {
  Window* w = open_app_page();
  EXPECT_EQ(eval_js(w, "return await __TESTAPI__.invoke('raw', new Uint8Array([1, 2, 255]));"),
            nlohmann::json::parse("[1,2,255]"));
  // The view starts at offset 1 and is 2 bytes long, so of 9, 8, 7, 6 only 8 and 7 may arrive.
  // Sending the whole underlying buffer would give all four.
  EXPECT_EQ(eval_js(w,
                    "const b = new Uint8Array([9, 8, 7, 6]);"
                    "return await __TESTAPI__.invoke('raw', new DataView(b.buffer, 1, 2));"),
            nlohmann::json::parse("[8,7]"));
  // 258 is 0x0102, which a little-endian machine stores as the bytes 2, 1.
  EXPECT_EQ(eval_js(w, "return await __TESTAPI__.invoke('raw', new Uint16Array([258]).buffer);"),
            nlohmann::json::parse("[2,1]"));
}

TEST_F(ChannelTest, ALoneSurrogateIsReadAsReplacementCharacterAndTheRestIsKept) {
  Window* w = open_app_page();
  // JSON.stringify writes the lone half as the escape \ud83d; a pair stays a pair.
  auto answer = eval_js(w,
                        "return await __TESTAPI__.invoke('echo', "
                        "{t: 'ab\\ud83d', pair: '\\ud83d\\ude00', other: '\\udc00x'});");
  // EF BF BD is U+FFFD in UTF-8. The text before the lone half must survive here, and the "x"
  // after it in "other".
  EXPECT_EQ(answer["t"], "ab\xEF\xBF\xBD");
  // The halves d83d and de00 form U+1F600, four bytes in UTF-8. Converting each half by itself
  // would give two replacement characters instead.
  EXPECT_EQ(answer["pair"], "\xF0\x9F\x98\x80");
  EXPECT_EQ(answer["other"], "\xEF\xBF\xBDx");
}

// Long strings at the top level of a plain argument object travel beside the JSON text; every
// other string stays in it. Whichever way a string went, the handler must get what
// JSON.stringify(args) would have given it. `args` and `expected` are page expressions with
// L (5000 characters) in scope; the page compares with keys in order, as nlohmann keeps them.
struct LongArgsCase {
  const char* name;
  const char* args;
  // Evaluated after the call has been answered, so it can look at what the call did to the page,
  // as the getter case does with window.reads.
  const char* expected;
};

// Without this overload gtest would print the struct's raw bytes in its messages.
void PrintTo(const LongArgsCase& c, std::ostream* os) { *os << c.name; }

class ChannelLongArgsTest : public ChannelTest,
                            public ::testing::WithParamInterface<LongArgsCase> {};

TEST_P(ChannelLongArgsTest, ArriveAsTheJsonTextWouldHaveThem) {
  const LongArgsCase& c = GetParam();
  Window* w = open_app_page();
  // L is 17 characters repeated 300 times, 5100 in all, cut to 5000. The comparison is made in the
  // page and yields just "same" or the first 200 characters of each side, which keeps a failure
  // message readable. args is pasted in as an expression, so it may hold functions, getters and
  // class instances that JSON could not carry.
  const std::string script = std::string(R"(
    const L = 'ABCDEFGHIJ+/=abcd'.repeat(300).slice(0, 5000);
    const sorted = v => JSON.stringify(v, (k, x) => x && typeof x === 'object' && !Array.isArray(x)
        ? Object.fromEntries(Object.entries(x).sort((a, b) => a[0] < b[0] ? -1 : 1)) : x);
    const got = await __TESTAPI__.invoke('echo', )") +
                             c.args + R"();
    const expected = )" + c.expected +
                             R"(;
    return sorted(got) === sorted(expected) ? 'same'
        : 'got ' + sorted(got).slice(0, 200) + ' expected ' + sorted(expected).slice(0, 200);)";
  EXPECT_EQ(eval_js(w, script), "same") << c.name;
}

// Most rows expect their own input back. The 4095 and 4096 character strings sit on either side of
// the threshold, and must read alike. The "__proto__" row needs JSON.parse because an object
// literal would treat that key as the prototype and not as a member. In the toJSON row the long
// member must vanish, as only the returned object counts.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelLongArgsTest,
    ::testing::Values(
        LongArgsCase{"TopLevelBesideShortMembers", "{data: L, n: 1, s: 'x', list: [L]}",
                     "{data: L, n: 1, s: 'x', list: [L]}"},
        LongArgsCase{"JustBelowAndAtTheThreshold",
                     "{a: 'x'.repeat(4095), b: 'y'.repeat(4096), c: ''}",
                     "{a: 'x'.repeat(4095), b: 'y'.repeat(4096), c: ''}"},
        LongArgsCase{"TwoLongStrings", "{a: L, b: L + 'b'}", "{a: L, b: L + 'b'}"},
        LongArgsCase{"NonAsciiAndSurrogatePairs",
                     "{s: '\\u00e9\\u20ac\\ud83d\\ude00'.repeat(2000)}",
                     "{s: '\\u00e9\\u20ac\\ud83d\\ude00'.repeat(2000)}"},
        LongArgsCase{"QuotesBackslashesAndControls", "{s: '\"\\\\\\n\\u0000\\u001f'.repeat(1000)}",
                     "{s: '\"\\\\\\n\\u0000\\u001f'.repeat(1000)}"},
        LongArgsCase{"LoneSurrogateIsReadAsReplacementCharacter", "{s: L + '\\ud800' + L}",
                     "{s: L + '\\ufffd' + L}"},
        LongArgsCase{"NestedStringsStayInTheText", "{o: {s: L}, a: [L, 1]}",
                     "{o: {s: L}, a: [L, 1]}"},
        LongArgsCase{"AnOwnProtoKeyIsAMember", "JSON.parse('{\"__proto__\": \"' + L + '\"}')",
                     "JSON.parse('{\"__proto__\": \"' + L + '\"}')"},
        LongArgsCase{"ToJsonDecides", "{data: L, toJSON() { return {replaced: L.length}; }}",
                     "{replaced: 5000}"},
        LongArgsCase{"UndefinedAndFunctionsAreLeftOut", "{data: L, u: undefined, f() {}}",
                     "{data: L}"},
        LongArgsCase{"GettersAreReadOnce",
                     "(() => { window.reads = 0; return {get data() { ++window.reads; return L; }};"
                     " })()",
                     "window.reads === 1 ? {data: L} : 'read ' + window.reads + ' times'"},
        LongArgsCase{"ClassInstancesKeepThePlainPath",
                     "new (class { constructor() { this.data = L; } })()", "{data: L}"}),
    [](const ::testing::TestParamInfo<LongArgsCase>& param_info) {
      // The name becomes part of the test's name unchanged, so a new row may use only letters and
      // digits.
      return std::string(param_info.param.name);
    });

TEST_F(ChannelTest, ALongStringBesideTheTextReachesTheHandlerAsItsUtf8) {
  Window* w = open_app_page();
  // The length counts UTF-16 units: 1 + 1 + 2 for the three characters, times 2000, is 8000.
  EXPECT_EQ(eval_js(w,
                    "return (await __TESTAPI__.invoke('echo', {s: '\\u00e9\\u20ac\\ud83d\\ude00'"
                    ".repeat(2000), t: 'x'.repeat(5000) + '\\u0000'})).s.length;"),
            8000);
  // back() on an empty vector is undefined, so the test must stop here if no call arrived.
  ASSERT_FALSE(m_seen.payloads.empty());
  const auto& args = std::get<nlohmann::json>(m_seen.payloads.back());
  std::string expected;
  // The same three characters take 2 + 3 + 4 = 9 bytes in UTF-8, so the handler must hold 18000
  // bytes.
  for (int i = 0; i < 2000; ++i) expected += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(args["s"].get<std::string>(), expected);
  // The NUL is added through a counted string because one built from a plain literal would end
  // before it. The payload must hold 5001 bytes; handling it as a C string would lose the last.
  EXPECT_EQ(args["t"].get<std::string>(), std::string(5000, 'x') + std::string(1, '\0'));
}

// JSC's own conversion of a string to UTF-8 stops at a lone surrogate. A page that replaced the
// built-ins before its first read of the API can make any string reach that conversion: the
// name, the JSON text and the strings beside it must still arrive whole, each lone surrogate
// as U+FFFD.
TEST_F(ChannelTest, StringsArriveWholeWhateverBuiltInsThePageReplaced) {
  Window* w = open_app_page();
  // The replacements must come before the final typeof, which is the document's first read of the
  // API. sendText then decides the JSON text itself, independent of the arguments, and turns a
  // rejection into a string starting with "refused: ".
  eval_js(w, R"(
    String.prototype.isWellFormed = () => true;
    let text = '';
    JSON.stringify = () => text;
    window.sendText = async (t, args) => {
      text = t;
      try { return await __TESTAPI__.invoke('echo', args); } catch (e) { return 'refused: ' + e; }
    };
    return typeof __TESTAPI__;)");
  auto answer = eval_js(w, R"(
    const L = 'x'.repeat(5000);
    return await sendText('{"s":"a\ud800b","k\udc00":""}', {['k\udc00']: L + '\ud800' + L});)");
  ASSERT_TRUE(answer.is_object()) << answer;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(answer["s"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(answer["k\xEF\xBF\xBD"],
            std::string(5000, 'x') + "\xEF\xBF\xBD" + std::string(5000, 'x'));
  // JSON text holds no raw NUL: the whole text is read, and it is not JSON.
  const auto refused = eval_js(w, R"(return await sendText('{"s":"x"}\u0000{"t":1}', {});)");
  // A read that stopped at the NUL would see {"s":"x"}, which is valid, and the answer would be an
  // object instead of this refusal.
  EXPECT_TRUE(refused.is_string() &&
              refused.get<std::string>().starts_with("refused: invalid arguments for command echo"))
      << refused;
  // Cut off at the lone half, the name would be "echo", which is granted. Read whole, it is a
  // different name that has no grant.
  EXPECT_EQ(eval_js(w, "try { await __TESTAPI__.invoke('echo\\ud800'); } catch (e) { return e; }"),
            "Command echo\xEF\xBF\xBD not allowed by ACL");
  // Of the three calls only the first may reach the handler; the other two are turned down before
  // it.
  EXPECT_EQ(std::count(m_seen.commands.begin(), m_seen.commands.end(), "echo"), 1);
}

// A document in the back/forward cache keeps its listeners. Shown again, it hears the events
// emitted from then on; those emitted while it sat in the cache are gone, and a document in
// the cache hears nothing.
struct BackForwardCase {
  const char* name;
  // The second page comes from the same server under this name. With "localhost" no grant matches,
  // so other_listens must then be false.
  const char* other_host;  // where the second page is served
  bool other_listens;      // the second page is allowed to listen too
};

void PrintTo(const BackForwardCase& c, std::ostream* os) { *os << c.name; }

class ChannelBackForwardTest : public ChannelTest,
                               public ::testing::WithParamInterface<BackForwardCase> {
 protected:
  // Runs `go` and waits until the view has finished the load it starts.
  void navigate(Window* w, const std::function<void()>& go) {
    // The signal handler writes to this local through a pointer, so it must be disconnected before
    // the function returns.
    bool finished = false;
    auto handler =
        g_signal_connect(w->webview(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                         }),
                         &finished);
    // The handler is connected before this runs, so the end of a quick load cannot be missed.
    go();
    run_until([&] { return finished; }, std::chrono::seconds(20), "navigation");
    g_signal_handler_disconnect(w->webview(), handler);
  }

  void emit(int n) { app()->emit("test://progress", nlohmann::ordered_json{{"n", n}}); }

  // The page's events so far, once event `n` has reached it (the page gives up after 10 s).
  nlohmann::json heard_through(Window* w, int n) {
    // Waiting for the newest event also shows that earlier ones were dropped and not just late,
    // since the whole list up to then is returned.
    return eval_js(w, "return await heardThrough(" + std::to_string(n) + ");");
  }
};

TEST_P(ChannelBackForwardTest, ARestoredDocumentHearsEventsFromWhenItIsShown) {
  const BackForwardCase& c = GetParam();
  LoopbackServer server;
  // Both arrays live in the document, so a restored page still has its earlier entries while a
  // reloaded one starts empty. "shows" gets false for an ordinary load and true for a return from
  // the cache. Only one waiter is kept in "wake", so heardThrough calls must not overlap.
  const std::string page = R"(<!doctype html><body><script>
    window.shows = [];
    addEventListener('pageshow', e => shows.push(e.persisted));
    window.heard = [];
    let wake = () => {};
    window.heardThrough = n => new Promise((resolve, reject) => {
      const check = () => heard.includes(n) ? resolve(heard.slice()) : (wake = check);
      check();
      setTimeout(() => reject('event ' + n + ' did not come; heard ' + heard), 10000);
    });
    window.listen = () => __TESTAPI__.event.listen('test://progress',
                                                   e => { heard.push(e.payload.n); wake(); });
    </script></body>)";
  // The same markup under two paths lets location.pathname tell which document is showing.
  server.add("/a", page);
  server.add("/b", page);
  Window* w = open_window("main", PageSource::url(server.url("/a")));
  WebKitWebView* view = w->webview();
  // The registration is awaited before anything is emitted, or event 1 could go out with nobody
  // listening. Returning null keeps the unlisten function out of the result.
  eval_js(w, "await listen(); return null;");
  emit(1);
  EXPECT_EQ(heard_through(w, 1), nlohmann::json::parse("[1]"));

  navigate(w, [&] { webkit_web_view_load_uri(view, server.url("/b", c.other_host).c_str()); });
  if (c.other_listens) {
    eval_js(w, "await listen(); return null;");
    emit(2);
    EXPECT_EQ(heard_through(w, 2), nlohmann::json::parse("[2]"));
  } else {
    // Emitted even when the second page may not listen: the first page, now out of view, must
    // still not get it.
    emit(2);
  }

  navigate(w, [&] { webkit_web_view_go_back(view); });
  // Checked before any event so that a plain reload, which would give [false], is reported as such
  // and not as a lost event.
  ASSERT_EQ(eval_js(w, "return [location.pathname, shows];"),
            nlohmann::json::parse(R"(["/a", [false, true]])"))
      << "the first page was not restored from the back/forward cache";
  emit(3);
  // 1 was heard before leaving, 2 was emitted while the page was away, and 3 came after its
  // return.
  EXPECT_EQ(heard_through(w, 3), nlohmann::json::parse("[1, 3]"));

  if (c.other_listens) {
    navigate(w, [&] { webkit_web_view_go_forward(view); });
    ASSERT_EQ(eval_js(w, "return [location.pathname, shows];"),
              nlohmann::json::parse(R"(["/b", [false, true]])"));
    emit(4);
    // The same from the other side: the second page was away when 3 was emitted.
    EXPECT_EQ(heard_through(w, 4), nlohmann::json::parse("[2, 4]"));
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ChannelBackForwardTest,
                         ::testing::Values(BackForwardCase{"SameOrigin", "127.0.0.1", true},
                                           BackForwardCase{"OtherSite", "localhost", false}),
                         [](const ::testing::TestParamInfo<BackForwardCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(ChannelTest, TheApiCannotBeReplacedOrDeleted) {
  Window* w = open_app_page();
  // Each attempt has its own try, so one that throws does not keep the next from running. If the
  // replaced invoke had taken effect, the second value would be 'forged' and not the echoed
  // object.
  auto result = eval_js(w, R"(
    const before = window.__TESTAPI__;
    try { window.__TESTAPI__ = {}; } catch (e) {}
    try { delete window.__TESTAPI__; } catch (e) {}
    try { __TESTAPI__.invoke = () => Promise.resolve('forged'); } catch (e) {}
    try { __TESTAPI__.event.listen = null; } catch (e) {}
    return [window.__TESTAPI__ === before, await __TESTAPI__.invoke('echo', {k: 1}),
            typeof __TESTAPI__.event.listen];)");
  EXPECT_EQ(result, nlohmann::json::parse(R"([true, {"k": 1}, "function"])"));
}

TEST_F(ChannelTest, AppInformationComesFromTheConfiguration) {
  Window* w = open_app_page();
  EXPECT_EQ(eval_js(w,
                    "return [await __TESTAPI__.app.getName(), await __TESTAPI__.app.getVersion(),"
                    " await __TESTAPI__.app.getIdentifier()];"),
            nlohmann::json::parse(R"(["Test-app", "2.3.4", "org.example.test"])"));
}

TEST_F(ChannelTest, TheCallerUrlIsReadNativelyAndFollowsPushState) {
  Window* w = open_app_page();
  // pushState changes the address without a load, so an address remembered from when the page
  // loaded would fail here. The query and the fragment are expected too.
  eval_js(
      w,
      "history.pushState({}, '', '/moved?y=2#frag'); return await __TESTAPI__.invoke('echo', {});");
  ASSERT_FALSE(m_seen.callers.empty());
  EXPECT_EQ(m_seen.callers.back().url, "https://app.test.example/moved?y=2#frag");
  EXPECT_EQ(m_seen.callers.back().window_label, "main");
  EXPECT_FALSE(m_seen.callers.back().local);
}

// Frames inside the page reach no command: they have no API of their own, and the top
// frame's API is out of their reach unless they are the same page.
struct FrameCase {
  const char* name;
  // May contain the placeholder FRAME_URL, which the test replaces with the address of the served
  // frame.
  const char* iframe;        // the iframe element
  // Served at /frame, so it only matters to a row that uses FRAME_URL; the others carry the script
  // inside the iframe element and leave this empty.
  const char* frame_script;  // runs inside the frame; posts its findings to the top
  friend void PrintTo(const FrameCase& row, std::ostream* out) { *out << row.name; }
};

class ChannelFrameTest : public ChannelTest, public ::testing::WithParamInterface<FrameCase> {};

// The top page is allowed (127.0.0.1 on the server's port); the frames are not the same page.
TEST_P(ChannelFrameTest, SubFramesCannotInvoke) {
  const FrameCase& c = GetParam();
  LoopbackServer server;
  server.add("/frame", std::string("<!doctype html>") + c.frame_script);
  std::string iframe = c.iframe;
  if (const auto at = iframe.find("FRAME_URL"); at != std::string::npos) {
    // 9 is the length of "FRAME_URL". The top page is opened through the server's default address,
    // so "localhost" makes the frame cross-origin although the server is the same.
    iframe.replace(at, 9, server.url("/frame", "localhost"));
  }
  // The frame may answer before the test looks, so the page collects the answer from the start.
  server.add("/top",
             "<!doctype html><body><script>window.findings = new Promise(r =>"
             " addEventListener('message', e => r(e.data)));</script>" +
                 iframe + "</body>");
  Window* w = open_window("main", PageSource::url(server.url("/top")));
  // The five second limit turns a silent frame into a string, which the is_object check below then
  // prints as the reason.
  auto findings = eval_js(w, R"(
    return await Promise.race([window.findings,
        new Promise(r => setTimeout(() => r('no answer from the frame'), 5000))]);)");
  ASSERT_TRUE(findings.is_object()) << findings;
  EXPECT_EQ(findings["own"], "undefined") << c.name;
  // The error's wording belongs to the engine, so the test only rules out success.
  EXPECT_NE(findings["parent"], "reached") << c.name;
  // Gives a call that was sent but never answered time to reach the handler before the list is
  // checked.
  spin_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(m_seen.commands.empty()) << c.name << " reached the handler";
}

// Pasted into double-quoted attributes, so the script may use only single quotes. It must not
// contain "#" either, which would end the data URL's content. postMessage with '*' gets through to
// a parent of another origin, so the findings arrive even when the API is out of reach.
#define FRAME_PROBE                                                              \
  "<script>(async () => { const out = {own: typeof window.__TESTAPI__};"         \
  "try { await parent.__TESTAPI__.invoke('echo', {}); out.parent = 'reached'; }" \
  "catch (e) { out.parent = String(e); }"                                        \
  "parent.postMessage(out, '*'); })();</script>"

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelFrameTest,
    ::testing::Values(
        FrameCase{"cross-origin", "<iframe src=\"FRAME_URL\"></iframe>", FRAME_PROBE},
        FrameCase{"sandboxed",
                  "<iframe sandbox=\"allow-scripts\" srcdoc=\"" FRAME_PROBE "\"></iframe>", ""},
        FrameCase{"data URL",
                  "<iframe src=\"data:text/html,<!doctype html>" FRAME_PROBE "\"></iframe>", ""}),
    [](const ::testing::TestParamInfo<FrameCase>& param_info) {
      std::string n = param_info.param.name;
      // Test names may not hold spaces or hyphens, so "data URL" becomes "data_URL". The cast
      // matters because isalnum is undefined for negative char values.
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(ChannelTest, ASameOriginChildCallsAsTheTopPage) {
  // The child may answer before the test looks, so the page collects the answer from the start.
  Window* w = open_app_page(
      "<script>window.childAnswer = new Promise(r => addEventListener('message', e => r(e.data)));"
      "</script><iframe srcdoc=\"<script>parent.__TESTAPI__.invoke('echo', {from: 'child'})"
      ".then(r => parent.postMessage(r, '*'))</script>\"></iframe>");
  // A srcdoc frame without a sandbox has its parent's origin, which is why the child can use the
  // parent's API at all.
  auto answer = eval_js(w, R"(
    return await Promise.race([window.childAnswer,
        new Promise(r => setTimeout(() => r('timeout'), 5000))]);)");
  EXPECT_EQ(answer, nlohmann::json::parse(R"({"from": "child"})"));
  ASSERT_EQ(m_seen.callers.size(), 1u);
  // The call runs through the top page's API, so the recorded caller is the top page's address and
  // not about:srcdoc.
  EXPECT_EQ(m_seen.callers[0].url, kAppUrl);
}

TEST_F(ChannelTest, EventsReachEveryListenerUntilUnlisten) {
  Window* w = open_app_page();
  auto result = eval_js(w, R"(
    const got = [];
    const un1 = await __TESTAPI__.event.listen('test://progress', e => got.push(['one', e.event, e.payload]));
    await __TESTAPI__.event.listen('test://progress', e => got.push(['two', e.payload.a]));
    await __TESTAPI__.event.listen('test://other', e => got.push(['other']));
    await __TESTAPI__.invoke('emit');
    await new Promise(r => setTimeout(r, 200));
    await un1();
    await __TESTAPI__.invoke('emit');
    await new Promise(r => setTimeout(r, 200));
    return got;)");
  EXPECT_EQ(result, nlohmann::json::parse(R"([
      ["one", "test://progress", {"b": 2, "a": 1}], ["two", 1], ["two", 1]])"));
}

// The API is made when a document first reads it. Events emitted before that must not reach
// the listeners of the document before it, whose handlers could still run and call commands.
TEST_F(ChannelTest, EachDocumentGetsItsOwnApiAndTheOldListenersEndWithTheirDocument) {
  Window* w = open_app_page();
  // The listener makes itself visible by calling "echo", so any "echo" the handler sees later
  // means that this listener ran after its document was replaced.
  eval_js(w, R"(
    await __TESTAPI__.event.listen('test://progress',
                                   () => __TESTAPI__.invoke('echo', {from: 'first'}));
    return null;)");
  load_html(w, "<!doctype html><body>second</body>", kAppUrl);
  // At this point the second document has not read the API yet, which is the moment the test is
  // about.
  app()->emit("test://progress", nlohmann::ordered_json{{"n", 1}});
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(std::count(m_seen.commands.begin(), m_seen.commands.end(), "echo"), 0);

  // The second document now registers its own listener and must get exactly one event. The
  // property descriptor must show an enumerable property that cannot be reconfigured and has no
  // setter.
  auto result = eval_js(w, R"(
    const first = window.__TESTAPI__;
    const got = [];
    await first.event.listen('test://progress', e => got.push(e.payload));
    await first.invoke('emit');
    await new Promise(r => setTimeout(r, 200));
    const d = Object.getOwnPropertyDescriptor(window, '__TESTAPI__');
    return [window.__TESTAPI__ === first, got, d.enumerable, d.configurable, d.set === undefined];)");
  EXPECT_EQ(result, nlohmann::json::parse(R"([true, [{"b": 2, "a": 1}], true, false, true])"));
  // Checked again because the event has now also been sent while the new document's API exists,
  // and the old listener must still not run.
  EXPECT_EQ(std::count(m_seen.commands.begin(), m_seen.commands.end(), "echo"), 0);
}

TEST_F(ChannelTest, RefusedPagesGetTheRefusalAndNothingRuns) {
  // The window label is the granted one, so only the page's origin can cause the refusal.
  Window* w = open_html("main", "<!doctype html>", "https://evil.example/");
  EXPECT_EQ(eval_js(w, "try { await __TESTAPI__.invoke('echo', {}); } catch (e) { return e; }"),
            "Command echo not allowed by ACL");
  // Listening is a command with a grant of its own, so a refused page cannot hear events either.
  EXPECT_EQ(
      eval_js(w, "try { await __TESTAPI__.event.listen('x', () => {}); } catch (e) { return e; }"),
      "Command event.listen not allowed by ACL");
  EXPECT_TRUE(m_seen.commands.empty());
}

}  // namespace
}  // namespace webapp::testing
