// The update download and hand-off as the panel drives them: through the page-side API in the
// real window, with a private TMPDIR and stand-in programs on PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/app/product_fixture.hpp"

namespace kelvo::testing {
namespace {

// Drives the update commands from the page and compares three results: the command's answer, the
// progress events the page heard, and the files or programs that came of it. The tests share one
// pattern, begin, then chunk, then install, and leave out or spoil a step to see which error
// answers.
class UpdatePageTest : public ProductTest {
 protected:
  // The listener is awaited before a test sends its first command, so early events are not missed.
  // Object.keys() is stored beside the values so that a test can also check which members came,
  // and in what order.
  void SetUp() override {
    ProductTest::SetUp();
    show_page(main_window(), "https://app.kelvo.app/app/wellbeing?standalone=1");
    // Every progress event the page hears, in order, with its members as the page sees them.
    eval_js(main_window(), R"(
      window.events = [];
      await __KELVO__.event.listen('kelvo://update-progress',
          e => window.events.push({keys: Object.keys(e.payload), ...e.payload}));
      return null;)");
  }

  // `args` is JavaScript source, not JSON, so escapes in it pass through two literals: "\\n" in a
  // test is \n in the page's string. The answer holds "ok" with the result or "error" with the
  // message.
  nlohmann::json call(const std::string& command, const std::string& args = "{}") {
    return invoke(main_window(), command, args);
  }
  // Waits a little for events in flight, then returns all the page has heard.
  nlohmann::json events() {
    // The list grows for the whole test and is not cleared by a read or a new download. The pause
    // also gives an unwanted event time to show up where a test expects none.
    return eval_js(main_window(),
                   "await new Promise(r => setTimeout(r, 50)); return window.events;");
  }
  static std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UpdatePageTest, ChunksLandInTheScratchFileWithOneEventEach) {
  // The page's string is C:\Downloads\Setup 2.0.deb; the expected file name has lost the folders
  // and the space.
  const auto path =
      call("kelvo_update_begin", "{filename: 'C:\\\\Downloads\\\\Setup 2.0.deb', total: 8}");
  ASSERT_TRUE(path.contains("ok")) << path;
  EXPECT_EQ(path["ok"], (scratch_dir() / "Setup2.0.deb").string());
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'aGk='}"), (nlohmann::json{{"ok", 2}}));  // "hi"
  // The chunk decodes to the 6 bytes " there" and its trailing newline is skipped, so the count
  // goes from 2 to 8. The answer is the running total, not the size of the chunk.
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'IHRoZXJl\\n'}"), (nlohmann::json{{"ok", 8}}));
  EXPECT_EQ(file_text(scratch_dir() / "Setup2.0.deb"), "hi there");
  EXPECT_EQ(events(), nlohmann::json::parse(R"([
      {"keys": ["received", "total", "percent"], "received": 2, "total": 8, "percent": 25},
      {"keys": ["received", "total", "percent"], "received": 8, "total": 8, "percent": 100}])"));
}

TEST_F(UpdatePageTest, AChunkBeforeBeginFailsAndEmitsNothing) {
  // The data is valid base64, so the error can come just from the absent download.
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAAA'}"),
            (nlohmann::json{{"error", "no download in progress"}}));
  EXPECT_EQ(events(), nlohmann::json::array());
}

TEST_F(UpdatePageTest, BlankAndPaddingOnlyChunksEmitTheUnchangedCount) {
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'a.AppImage'}").contains("ok"));
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAA='}"), (nlohmann::json{{"ok", 2}}));
  // These decode to no bytes, yet each is answered with the count so far and sends an event: one
  // from 'AAA=' and three from here make the 4 below. Without an announced total, the events carry
  // total 0 and percent -1.
  for (const char* blank : {"''", "' \\t\\r\\n'", "'===='"}) {
    EXPECT_EQ(call("kelvo_update_chunk", std::string("{data: ") + blank + "}"),
              (nlohmann::json{{"ok", 2}}))
        << blank;
  }
  const auto heard = events();
  ASSERT_EQ(heard.size(), 4u);
  for (const auto& e : heard) {
    EXPECT_EQ(e["received"], 2);
    EXPECT_EQ(e["total"], 0);
    EXPECT_EQ(e["percent"], -1);
  }
}

TEST_F(UpdatePageTest, BadBase64ChangesNothing) {
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'a.deb', total: 3}").contains("ok"));
  // In turn: the two characters of the URL-safe alphabet, a vertical tab, which is not skipped as
  // tab, CR and LF are, and a character outside ASCII. A refused chunk must leave the file empty
  // and send no event.
  for (const char* bad : {"'AA-A'", "'AA_A'", "'AA\\u000bA'", "'\\u00e9AAA'"}) {
    EXPECT_EQ(call("kelvo_update_chunk", std::string("{data: ") + bad + "}"),
              (nlohmann::json{{"error", "bad base64"}}))
        << bad;
  }
  EXPECT_EQ(events(), nlohmann::json::array());
  EXPECT_EQ(fs::file_size(scratch_dir() / "a.deb"), 0u);
}

TEST_F(UpdatePageTest, ASecondBeginResetsTheCountAndTheSameNameTruncates) {
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'one.deb', total: 6}").contains("ok"));
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAAA'}"), (nlohmann::json{{"ok", 3}}));
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'one.deb', total: 6}").contains("ok"));
  EXPECT_EQ(fs::file_size(scratch_dir() / "one.deb"), 0u) << "the same name is truncated";
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AA=='}"), (nlohmann::json{{"ok", 1}}));
  const auto heard = events();
  ASSERT_EQ(heard.size(), 2u);
  // The first event belongs to the earlier download. The second counts from zero again: 1 of 6
  // bytes, not 4.
  EXPECT_EQ(heard[1]["received"], 1);
  EXPECT_EQ(heard[1]["percent"], 17);  // 16.67 rounded
}

TEST_F(UpdatePageTest, ADeletedScratchFileFailsTheNextChunkAndIsNotRecreated) {
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'gone.deb'}").contains("ok"));
  // The file is removed between begin and chunk, so a chunk that created its file when absent
  // would pass unnoticed without the check below.
  fs::remove(scratch_dir() / "gone.deb");
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAAA'}"),
            (nlohmann::json{{"error", "No such file or directory (os error 2)"}}));
  EXPECT_FALSE(fs::exists(scratch_dir() / "gone.deb"));
  EXPECT_EQ(events(), nlohmann::json::array());
}

TEST_F(UpdatePageTest, InstallChecksTheDownloadBeforeAnythingStarts) {
  EXPECT_EQ(call("kelvo_update_install"), (nlohmann::json{{"error", "no download in progress"}}));
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'pkg.deb', total: 6}").contains("ok"));
  EXPECT_EQ(call("kelvo_update_install"), (nlohmann::json{{"error", "incomplete download"}}));
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAAA'}"), (nlohmann::json{{"ok", 3}}));
  // The file and the count agree at 3 bytes, so the answer comes from the announced 6.
  EXPECT_EQ(call("kelvo_update_install"), (nlohmann::json{{"error", "size mismatch"}}));
  // A file changed on disk behind the shell's back is incomplete, whatever was announced.
  std::ofstream(scratch_dir() / "pkg.deb", std::ios::app) << "x";
  // The file now has 4 bytes against 3 counted and 6 announced. Both comparisons would fail, so
  // this answer also fixes their order: the file against the count first, then the announced size.
  EXPECT_EQ(call("kelvo_update_install"), (nlohmann::json{{"error", "incomplete download"}}));
  EXPECT_TRUE(program_runs().empty()) << "nothing may start before the checks pass";
}

TEST_F(UpdatePageTest, WithoutAnnouncedSizeInstallHandsTheDebToXdgOpen) {
  // The upper-case extension is accepted as a .deb, and the file keeps its name as given. With no
  // total, 3 received bytes are enough for install to go ahead.
  ASSERT_TRUE(call("kelvo_update_begin", "{filename: 'Kelvo.DEB'}").contains("ok"));
  EXPECT_EQ(call("kelvo_update_chunk", "{data: 'AAAA'}"), (nlohmann::json{{"ok", 3}}));
  const auto answer = call("kelvo_update_install");
  EXPECT_EQ(answer, (nlohmann::json{{"ok", (scratch_dir() / "Kelvo.DEB").string()}}));
  // The program is started as a process of its own and may record its run after install has
  // answered, so the test waits for the record before comparing it.
  run_until([&] { return !program_runs().empty(); }, std::chrono::seconds(5), "xdg-open");
  EXPECT_EQ(program_runs(),
            std::vector<std::string>{"xdg-open " + (scratch_dir() / "Kelvo.DEB").string()});
  struct stat st = {};
  ASSERT_EQ(stat((scratch_dir() / "Kelvo.DEB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a .deb is opened, never made executable";
}

TEST_F(UpdatePageTest, UnsupportedKindsAndBadNamesCreateNothing) {
  EXPECT_EQ(call("kelvo_update_begin", "{filename: 'update.tar.gz'}"),
            (nlohmann::json{{"error", "unsupported installer kind"}}));
  EXPECT_EQ(call("kelvo_update_begin", "{filename: '...'}"),
            (nlohmann::json{{"error", "bad installer name"}}));
  // A name that is nothing but the extension is refused for its kind, whereas dots alone are
  // refused as a name.
  EXPECT_EQ(call("kelvo_update_begin", "{filename: '.deb'}"),
            (nlohmann::json{{"error", "unsupported installer kind"}}));
  // Even the folder is absent, so a name must be checked before anything is created on disk.
  EXPECT_FALSE(fs::exists(scratch_dir()));
}

}  // namespace
}  // namespace kelvo::testing
