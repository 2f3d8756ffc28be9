// The sign-in success page that both callback listeners answer after a completed sign-in.
#pragma once

#include <string_view>

namespace ombrelith::auth {

std::string_view success_page();

}  // namespace ombrelith::auth
