#include "webapp/gtk/download_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/base/unique_fd.hpp"
#include "webapp/core/download_name.hpp"

namespace webapp {
namespace {

// How many numbered names are tried before a download is given up.
constexpr unsigned kMaxNumberedNames = 10000;

// What one download has reserved, kept on the download object.
struct DownloadRecord {
  std::string path;  // the file reserved for it; empty until then
  bool failed = false;
};

constexpr const char* kRecordKey = "webapp-download-record";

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

// Creates the first free name for `suggested` in `folder` as an empty file of ours, so that
// no other download and no other program can take it; its path, or empty.
std::string reserve_file(const std::string& folder, const std::string& suggested) {
  const std::string name = safe_download_name(suggested);
  for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
    GCharPtr path(
        g_build_filename(folder.c_str(), numbered_download_name(name, n).c_str(), nullptr));
    // O_EXCL fails on any entry of that name, a dangling link or a directory included.
    UniqueFd fd(open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return path.get();
    if (errno != EEXIST) return {};
  }
  return {};
}

// Removes the download's own file if it is still there.
void remove_reserved(const DownloadRecord& record) {
  struct stat st {};
  if (record.path.empty() || lstat(record.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  unlink(record.path.c_str());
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
    const std::string folder = download_folder();
    std::string path =
        folder.empty() ? std::string() : reserve_file(folder, suggested ? suggested : "");
    if (!record || path.empty()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    record->path = path;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) {
      remove_reserved(*record);
      record->path.clear();
      webkit_download_cancel(download);
      return TRUE;
    }
    // The file at the destination is the empty one reserved above: WebKit must write over
    // it, or it fails on it and then deletes it.
    webkit_download_set_allow_overwrite(download, TRUE);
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
  DownloadRecord* record = record_of(download);
  if (!record) return;
  if (record->failed || ended_short(download)) remove_reserved(*record);
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  try {
    g_object_set_data_full(G_OBJECT(download), kRecordKey, new DownloadRecord,
                           [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
  } catch (...) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
}

}  // namespace

void guard_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

}  // namespace webapp
