#pragma once

#include <string>

namespace webapp {

// Who made a call. Everything here was learnt by native code, never from what the page sent.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string url;     // the calling frame's current URL
  bool local = false;  // the page is the application's own embedded content
};

}  // namespace webapp
