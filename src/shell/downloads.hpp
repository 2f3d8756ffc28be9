// Downloads the page starts (the PDF export): saved without a dialog into the user's download
// folder under the name the page suggests, replacing a file of the same name.
#pragma once

#include <webkit2/webkit2.h>
#include <string>
#include <string_view>

namespace ombrelith::shell {

// A file name safe to create inside the download folder: the last path component of `suggested`,
// or "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

void attach_download_handling(WebKitWebContext* context);

}  // namespace ombrelith::shell
