// A page folder shaped like a bundler's output (hashed chunk names, names outside ASCII and
// with spaces and reserved characters, a dynamic import, a module worker, a wasm module, a
// font, an audio file), embedded as the build embeds a page and loaded in a real window. Every
// request is the page's own, encoded the way its URL parser encodes it.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tests/support/row_name.hpp"
#include "tests/support/webview_test.hpp"

namespace webapp::bundle_test {
// Serves an embedded folder over the test scheme and checks it from inside the page. The fixture
// starts the application and opens index.html for each test; the tests then run scripts in that
// window and compare the JSON that comes back. Parameterized suites cover imports, text files,
// binary files and paths that name no stored file, while single tests cover the entry module,
// workers, wasm, fonts, media, service workers and cookies. Names thus pass through the engine's
// URL parser before the scheme answers them.
extern const std::span<const EmbeddedAsset> pages;
}

namespace webapp::testing {
namespace {

using nlohmann::json;

// Tests use m_window without checking it, which holds because GoogleTest skips a test body after a
// fatal failure in SetUp.
class BundleTest : public WebViewTest {
 protected:
  void SetUp() override {
    AppConfig config;
    config.identity = {"Test-app", *SemVer::parse("1.0.0"), ""};
    config.asset_scheme = "webapptest";
    config.assets.assign(bundle_test::pages.begin(), bundle_test::pages.end());
    start_app(std::move(config));
    // An ASSERT inside start_app would return from that function only, so its failure has to be
    // checked here before a window is opened.
    if (HasFatalFailure()) return;
    m_window = open_window("main", PageSource::asset_path("index.html"));
    ASSERT_NE(m_window, nullptr);
  }

  // What the page's fetch of `path` (a URL relative to the page) answers.
  json fetch(const std::string& path) {
    // Dumping the path as JSON gives a quoted and escaped JavaScript string literal, so quotes or
    // backslashes in it cannot break the script. The answer's url shows the address after parsing
    // and encoding, which is why the callers print it when a check fails.
    return eval_js(m_window, "const r = await fetch(" + json(path).dump() +
                                 ");"
                                 "return {status: r.status, url: r.url,"
                                 " type: r.headers.get('content-type'), text: await r.text()};");
  }

  Window* m_window = nullptr;
};

// window.entry is undefined until the entry module sets it, and a module runs only after its
// static imports have loaded and run. A chunk that cannot be found therefore shows up as the
// 20-second timeout, not as a wrong value.
TEST_F(BundleTest, TheEntryModuleAndItsStaticImportsRun) {
  // The entry's own imports name chunks with a space and with a letter outside ASCII.
  ASSERT_TRUE(
      run_until([&] { return eval_js(m_window, "return window.entry !== undefined;") == true; },
                std::chrono::seconds(20), "the entry module"));
  EXPECT_EQ(eval_js(m_window, "return window.entry;"),
            json({{"spaced", "with space"}, {"accented", "\u00dcber"}}));
  EXPECT_EQ(eval_js(m_window, "return document.getElementById('app').textContent;"),
            "with space \u00dcber");
}

struct ImportCase {
  const char* name;
  friend void PrintTo(const ImportCase& row, std::ostream* out) { *out << row.name; }
  const char* specifier;  // as a bundler writes it into a chunk
  const char* title;
};

// The fixture is a plain test class, so the parameter interface is mixed in beside it;
// TestWithParam would bring in a second ::testing::Test base.
class BundleImportTest : public BundleTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(BundleImportTest, DynamicImportFindsTheChunk) {
  // run_js gives the script's error as a value, so a rejected import is reported with its reason.
  // The chunk's export t is compared with the row's title.
  const auto got =
      run_js(m_window, "return (await import(" + json(GetParam().specifier).dump() + ")).t;");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, GetParam().title);
}

// A raw # or ? would start the fragment or the query, so those characters are escaped in the
// specifiers: chunk%231+%25 decodes to chunk#1+%, with the plus kept as it is. The space and the
// letter outside ASCII are left raw for the URL parser to encode.
INSTANTIATE_TEST_SUITE_P(
    Chunks, BundleImportTest,
    ::testing::Values(ImportCase{"NonAscii", "/assets/\u00dcber-7b1e0d2a.js", "\u00dcber"},
                      ImportCase{"Space", "./assets/with space-0c9d3e11.js", "with space"},
                      ImportCase{"HashPlusPercent", "/assets/chunk%231+%25-5e6f7a8b.js",
                                 "hash plus percent"},
                      ImportCase{"QuestionMark", "/assets/what%3F-9c0d1e2f.js", "question"}),
    row_name<ImportCase>);

struct FetchCase {
  const char* name;
  friend void PrintTo(const FetchCase& row, std::ostream* out) { *out << row.name; }
  const char* path;  // as the page writes it
  const char* text;  // the stored file's first line
  const char* type;
};

class BundleFetchTest : public BundleTest, public ::testing::WithParamInterface<FetchCase> {};

// Only the first line is compared. For a file without a newline, find gives npos and substr keeps
// the whole text.
TEST_P(BundleFetchTest, AnswersTheStoredFileWithItsType) {
  const auto got = fetch(GetParam().path);
  EXPECT_EQ(got["status"], 200) << got["url"];
  EXPECT_EQ(got["type"], std::string(GetParam().type)) << got["url"];
  const std::string text = got["text"];
  EXPECT_EQ(text.substr(0, text.find('\n')), GetParam().text) << got["url"];
}

INSTANTIATE_TEST_SUITE_P(
    Names, BundleFetchTest,
    ::testing::Values(
        FetchCase{"Space", "/with space.txt", "with space.txt", "text/plain; charset=utf-8"},
        FetchCase{"Percent", "/100%25.txt", "100%.txt", "text/plain; charset=utf-8"},
        FetchCase{"Plus", "/a+b.txt", "a+b.txt", "text/plain; charset=utf-8"},
        FetchCase{"Hash", "/c%23d.txt", "c#d.txt", "text/plain; charset=utf-8"},
        FetchCase{"QuestionMark", "/e%3Ff.txt?v=1", "e?f.txt", "text/plain; charset=utf-8"},
        FetchCase{"Latin", "/\u00dcber.txt", "\u00dcber.txt", "text/plain; charset=utf-8"},
        FetchCase{"Japanese", "/\u65e5\u672c\u8a9e.txt", "\u65e5\u672c\u8a9e.txt",
                  "text/plain; charset=utf-8"},
        FetchCase{"Folder", "dir/b.txt", "dir/b.txt", "text/plain; charset=utf-8"}),
    row_name<FetchCase>);

// A second set of rows for the same test; its prefix must differ from Names, or the two suites
// would clash. The expected first lines are the files' own text, so changing a chunk's hashed name
// means changing the Module row as well.
INSTANTIATE_TEST_SUITE_P(
    Types, BundleFetchTest,
    ::testing::Values(
        FetchCase{"Module", "/assets/index-4f2a91c3.js",
                  "import{t as e}from\"./with space-0c9d3e11.js\";import{t as "
                  "n}from\"./\u00dcber-7b1e0d2a.js\";",
                  "text/javascript; charset=utf-8"},
        FetchCase{"Style", "/assets/index-8e7f6a5b.css",
                  "@font-face{font-family:Square;src:url(/assets/Square-3c4d5e6f.otf) "
                  "format(\"opentype\")}",
                  "text/css; charset=utf-8"},
        FetchCase{"SourceMap", "/assets/index-4f2a91c3.js.map",
                  "{\"version\":3,\"file\":\"index-4f2a91c3.js\",\"sources\":[\"../src/"
                  "main.ts\"],\"names\":[],\"mappings\":\"AAAA\"}",
                  "application/json; charset=utf-8"},
        FetchCase{"Page", "/index.html", "<!doctype html>", "text/html; charset=utf-8"}),
    row_name<FetchCase>);

struct BinaryCase {
  const char* name;
  friend void PrintTo(const BinaryCase& row, std::ostream* out) { *out << row.name; }
  const char* path;
  const char* type;
  int size;
};

class BundleBinaryTest : public BundleTest, public ::testing::WithParamInterface<BinaryCase> {};

// The body is read as an ArrayBuffer because text() would replace invalid UTF-8 and change the
// length. The type and the byte count are compared together as one object; the bytes themselves
// are not.
TEST_P(BundleBinaryTest, AnswersTheStoredBytesWithTheirType) {
  const auto got = eval_js(m_window, "const r = await fetch(" + json(GetParam().path).dump() +
                                         "); return {type: r.headers.get('content-type'),"
                                         " size: (await r.arrayBuffer()).byteLength};");
  EXPECT_EQ(got, json({{"type", GetParam().type}, {"size", GetParam().size}}));
}

INSTANTIATE_TEST_SUITE_P(
    Types, BundleBinaryTest,
    ::testing::Values(BinaryCase{"Wasm", "/assets/add-9a8b7c6d.wasm", "application/wasm", 41},
                      BinaryCase{"Font", "/assets/Square-3c4d5e6f.otf", "font/otf", 648},
                      BinaryCase{"Audio", "/assets/chime-1a2b3c4d.wav", "audio/wav", 844}),
    row_name<BinaryCase>);

// A message posted before the worker has started is queued for it, so no handshake is needed.
// onerror rejects the promise, which turns a worker that fails to load into an error at once
// instead of an endless wait.
TEST_F(BundleTest, AModuleWorkerImportsAChunk) {
  EXPECT_EQ(eval_js(m_window,
                    "const w = new Worker('/assets/worker-2d4c6e8a.js', {type: 'module'});"
                    "const answer = new Promise((ok, fail) => {"
                    "  w.onmessage = (e) => ok(e.data); w.onerror = (e) => fail(e.message); });"
                    "w.postMessage('ping'); return await answer;"),
            "\u00dcber ping");
}

// Streaming instantiation rejects a response whose type is not application/wasm, so this depends
// on the served content type as well as on the bytes.
TEST_F(BundleTest, WasmInstantiatesStreaming) {
  EXPECT_EQ(eval_js(m_window,
                    "const {instance} = await WebAssembly.instantiateStreaming("
                    "fetch('/assets/add-9a8b7c6d.wasm'));"
                    "return instance.exports.add(2, 3);"),
            5);
}

// fonts.load fetches the matching faces on demand and resolves to an empty list when no @font-face
// rule fits. Expecting one loaded face therefore covers both the stylesheet's rule and the font
// file it points to.
TEST_F(BundleTest, TheStylesheetsFontLoads) {
  EXPECT_EQ(eval_js(m_window,
                    "const faces = await document.fonts.load('16px Square', 'A');"
                    "return faces.map((f) => f.family + ' ' + f.status);"),
            json({"Square loaded"}));
}

// What the page cannot do on the application's scheme, as the web developers' guide states it.

// WebKitGTK 2.50 (Debian 12) cannot play media from the scheme; 2.54 (Debian 13) can. A blob of
// the same bytes plays with both.
TEST_F(BundleTest, MediaPlaysFromABlobOfTheBytesAndFromTheSchemeOnlyWithNewerWebKit) {
  // Each element either loads the file's metadata or fails; both are events.
  const std::string outcome =
      "const outcome = (audio) => new Promise((done) => {"
      "  audio.onloadedmetadata = () => done('metadata ' + audio.duration.toFixed(1) + ' s');"
      "  audio.onerror = () => done('error ' + audio.error.code); });";
  // The version is that of the library loaded at run time. 2.50 gives false and 2.51 gives true;
  // 3.0 also gives true, through the major version, although its minor is 0.
  const bool scheme_plays = webkit_get_major_version() > 2 || webkit_get_minor_version() > 50;
  // The handlers are attached after the source is set, which works because media events are
  // delivered as later tasks, once this script has yielded. The duration is rounded to one decimal
  // so that small differences do not matter.
  EXPECT_EQ(eval_js(m_window, outcome + "const audio = new Audio('/assets/chime-1a2b3c4d.wav');"
                                        "return await outcome(audio);"),
            scheme_plays ? "metadata 0.1 s" : "error 4")  // 4: MEDIA_ERR_SRC_NOT_SUPPORTED
      << "WebKitGTK " << webkit_get_major_version() << "." << webkit_get_minor_version();
  // fetch still reads the bytes through the scheme, but the media element sees only a blob:
  // address.
  EXPECT_EQ(
      eval_js(m_window, outcome + "const bytes = await (await fetch('/assets/chime-1a2b3c4d.wav'))"
                                  ".blob();"
                                  "const audio = new Audio(URL.createObjectURL(bytes));"
                                  "return await outcome(audio);"),
      "metadata 0.1 s");
}

// The whole message is compared, so a WebKit release that rewords it fails this test even if
// registration is still refused.
TEST_F(BundleTest, ServiceWorkersCannotRegister) {
  EXPECT_EQ(eval_js(m_window,
                    "try { await navigator.serviceWorker.register('/assets/worker-2d4c6e8a.js');"
                    "  return 'registered'; } catch (e) { return e.name + ': ' + e.message; }"),
            "TypeError: serviceWorker.register() must be called with a script URL whose "
            "protocol is either HTTP or HTTPS");
}

// The assignment raises no error, so reading the value back is the way to see that nothing was
// kept.
TEST_F(BundleTest, DocumentCookieStaysEmpty) {
  EXPECT_EQ(eval_js(m_window, "document.cookie = 'session=1; path=/'; return document.cookie;"),
            "");
}

// A page's request path that decodes to no name a file could have is answered as any unknown
// path is: with the built-in page, never with a file outside the table.
struct BadPathCase {
  const char* name;
  friend void PrintTo(const BadPathCase& row, std::ostream* out) { *out << row.name; }
  std::string path;
};

class BundleBadPathTest : public BundleTest, public ::testing::WithParamInterface<BadPathCase> {};

// The status is 200 here too, so a page cannot tell a missing file by it. The type and the first
// line show which page was answered: even the row ending in .js gets text/html.
TEST_P(BundleBadPathTest, GetsTheBuiltInPage) {
  const auto got = fetch(GetParam().path);
  EXPECT_EQ(got["status"], 200) << got["url"];
  EXPECT_EQ(got["type"], "text/html; charset=utf-8");
  const std::string text = got["text"];
  EXPECT_EQ(text.substr(0, text.find('\n')), "<!doctype html>") << got["url"];
}

// dir%2Fb.txt would spell the stored dir/b.txt if its slash were decoded, yet it must not reach
// that file. %C3 opens a two-byte UTF-8 sequence that %28 cannot continue, and %DC followed by b
// is just as invalid. The URL parser itself resolves %2e%2e as a parent step, so that request
// arrives as /etc/passwd. The last path is 100005 characters long.
INSTANTIATE_TEST_SUITE_P(
    Paths, BundleBadPathTest,
    ::testing::Values(BadPathCase{"EncodedSlash", "/dir%2Fb.txt"},
                      BadPathCase{"Nul", "/with%20space.txt%00"},
                      BadPathCase{"InvalidUtf8", "/%C3%28ber.txt"},
                      BadPathCase{"Latin1", "/%DCber.txt"},
                      BadPathCase{"DotDotOutOfTheRoot", "/%2e%2e/%2e%2e/etc/passwd"},
                      BadPathCase{"Unknown", "/assets/missing-00000000.js"},
                      BadPathCase{"OverLong", "/" + std::string(100000, 'a') + ".txt"}),
    row_name<BadPathCase>);

}  // namespace
}  // namespace webapp::testing
