#include "webapp/gtk/download_guard.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/download_name.hpp"
#include "webapp/gtk/navigation_guard.hpp"

namespace webapp {
namespace {

// How many numbered names are tried before a download is given up.
constexpr unsigned kMaxNumberedNames = 10000;

// The name WebKit writes under inside the private folder: short, so that its own suffix for
// the partial file never makes a long name too long.
constexpr const char* kStagedName = "body";
constexpr const char* kPartialSuffix = ".wkdownload";

// What one download has made, kept on the download object.
struct DownloadRecord {
  std::string folder;    // the download folder
  std::string staging;   // our private folder in it; empty until made
  std::string name;      // the safe name the file is to get
  unsigned context = 0;  // the serial number of the web context it came through
  bool failed = false;
};

constexpr const char* kRecordKey = "webapp-download-record";

// Downloads whose private folders exist, so that those still running when the context goes
// leave nothing behind. Main thread only.
std::set<WebKitDownload*>& running() {
  static std::set<WebKitDownload*> downloads;
  return downloads;
}

// The web contexts whose downloads are guarded and that still exist, by a serial number of
// their own (a new context may come at the address of one that went). A download that asks
// for its destination after its context went gets none: it would be left running, unseen.
std::set<unsigned>& live_contexts() {
  static std::set<unsigned> contexts;
  return contexts;
}

constexpr const char* kContextSerialKey = "webapp-download-context";

DownloadRecord* record_of(WebKitDownload* download) {
  return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), kRecordKey));
}

// GLib's user download folder, else ~/Downloads; created when missing. Empty when it cannot
// be made.
std::string download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder;
  if (special && *special) {
    folder = special;
  } else {
    GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    folder = fallback.get();
  }
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return {};
  return folder;
}

// A new folder only we can enter, inside `folder`: nobody can have put a link in it.
std::string make_staging(const std::string& folder) {
  GCharPtr pattern(g_build_filename(folder.c_str(), ".partial-download-XXXXXX", nullptr));
  if (!g_mkdtemp_full(pattern.get(), 0700)) return {};
  return pattern.get();
}

// Removes the private folder and what WebKit wrote in it; nothing else is touched.
void remove_staging(DownloadRecord& record) {
  if (record.staging.empty()) return;
  for (const std::string& name :
       {std::string(kStagedName), std::string(kStagedName) + kPartialSuffix}) {
    GCharPtr path(g_build_filename(record.staging.c_str(), name.c_str(), nullptr));
    unlink(path.get());
  }
  rmdir(record.staging.c_str());
  record.staging.clear();
}

// Moves `from` to `to` unless something is at `to`. False with errno EEXIST when something
// is; a file system without the no-replace rename gets a hard link and an unlink, which
// never replace either.
bool move_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

// Puts the finished body in the download folder under the first free name.
void move_into_place(DownloadRecord& record) {
  GCharPtr body(g_build_filename(record.staging.c_str(), kStagedName, nullptr));
  struct stat st = {};
  if (lstat(body.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
      GCharPtr target(g_build_filename(record.folder.c_str(),
                                       numbered_download_name(record.name, n).c_str(), nullptr));
      if (move_no_replace(body.get(), target.get())) break;
      if (errno != EEXIST) break;
    }
  }
  remove_staging(record);
}

// WebKit reports a body that ended before its Content-Length as finished. A compressed body
// is counted after decoding, so its length says nothing.
bool ended_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return false;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  }
  return webkit_download_get_received_data_length(download) < expected;
}

gboolean decide_destination_cb(WebKitDownload* download, const char* suggested, gpointer) noexcept {
  try {
    DownloadRecord* record = record_of(download);
    if (!record || live_contexts().count(record->context) == 0) {
      webkit_download_cancel(download);
      return TRUE;
    }
    record->folder = download_folder();
    record->name = safe_download_name(suggested ? suggested : "");
    if (!record->folder.empty()) record->staging = make_staging(record->folder);
    GCharPtr path(record->staging.empty()
                      ? nullptr
                      : g_build_filename(record->staging.c_str(), kStagedName, nullptr));
    GCharPtr uri(path ? g_filename_to_uri(path.get(), nullptr, nullptr) : nullptr);
    if (!uri) {
      remove_staging(*record);
      webkit_download_cancel(download);
      return TRUE;
    }
    if (running().insert(download).second) g_object_ref(download);
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer) noexcept {
  if (DownloadRecord* record = record_of(download)) record->failed = true;
}

// Emitted after `failed` too.
void finished_cb(WebKitDownload* download, gpointer) noexcept {
  // Held by the running set until here.
  GObjectPtr<WebKitDownload> held;
  if (running().erase(download) != 0) held = adopt(download);
  DownloadRecord* record = record_of(download);
  if (!record || record->staging.empty()) return;
  try {
    if (record->failed || ended_short(download)) {
      remove_staging(*record);
    } else {
      move_into_place(*record);
    }
  } catch (...) {
    remove_staging(*record);
  }
}

void download_started_cb(WebKitWebContext* context, WebKitDownload* download, gpointer) noexcept {
  try {
    // A download no page started (the application's own) has no view.
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view) {
      NavigationGuard* guard = NavigationGuard::of(view);
      if (!guard || !guard->download_allowed(webkit_download_get_request(download))) {
        webkit_download_cancel(download);
        return;
      }
    }
    auto* record = new DownloadRecord;
    record->context = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(context), kContextSerialKey));
    g_object_set_data_full(G_OBJECT(download), kRecordKey, record,
                           [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
  } catch (...) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
}

// The context is going: what is still running is cut off and leaves nothing.
void context_gone(gpointer serial, GObject*) noexcept {
  live_contexts().erase(GPOINTER_TO_UINT(serial));
  for (WebKitDownload* download : std::set<WebKitDownload*>(running())) {
    // Its `finished` finds no private folder left to deal with.
    if (DownloadRecord* record = record_of(download)) remove_staging(*record);
    webkit_download_cancel(download);
    g_object_unref(download);
  }
  running().clear();
}

}  // namespace

void guard_downloads(WebKitWebContext* context) {
  static unsigned last_serial = 0;
  const unsigned serial = ++last_serial;
  live_contexts().insert(serial);
  g_object_set_data(G_OBJECT(context), kContextSerialKey, GUINT_TO_POINTER(serial));
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
  g_object_weak_ref(G_OBJECT(context), context_gone, GUINT_TO_POINTER(serial));
}

}  // namespace webapp
