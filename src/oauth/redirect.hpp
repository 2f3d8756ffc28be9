// The one local callback address of every browser flow, sign-in and tracker link alike.
#pragma once

namespace ombrelith::oauth {

inline constexpr const char* kRedirectUri = "http://localhost:12345/callback";
inline constexpr int kCallbackPort = 12345;

}  // namespace ombrelith::oauth
