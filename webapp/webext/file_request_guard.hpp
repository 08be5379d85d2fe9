#pragma once

#include <webkit2/webkit-web-extension.h>

namespace webapp::webext {

// Refuses every file: request of `page`'s frames: documents, frames, images, scripts and
// fetches alike. The application's own pages are local content, which WebKit lets read
// files; no page of the application has any reason to.
void refuse_file_requests(WebKitWebPage* page);

}  // namespace webapp::webext
