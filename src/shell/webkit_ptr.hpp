// Owning handles for WebKit's reference-counted boxed types.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {

using UserScriptPtr = GHandle<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = GHandle<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace ombrelith::shell
