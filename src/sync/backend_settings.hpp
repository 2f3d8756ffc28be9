// The hosted backend's two settings for the sync and team operations: its base URL and its
// publishable key. `VITE_SUPABASE_URL` and `VITE_SUPABASE_PUBLIC_KEY` override the build's values
// and are read anew on every use; a variable that is set counts even when empty, and one whose value
// is not valid UTF-8 counts as not set. Sign-in never reads them.
#pragma once

#include <chrono>
#include <string>

namespace ombrelith::sync {

inline constexpr const char* kBackendUrlVariable = "VITE_SUPABASE_URL";
inline constexpr const char* kBackendKeyVariable = "VITE_SUPABASE_PUBLIC_KEY";
inline constexpr std::chrono::seconds kBackendTimeout{30};

std::string backend_url();
std::string backend_public_key();

// Where one operation sends its backend requests, and how long each may take.
struct Backend {
  std::string url;
  std::string public_key;
  std::chrono::milliseconds timeout = kBackendTimeout;

  // The two settings as they stand now, with the 30-second time-out.
  static Backend from_environment();
};

}  // namespace ombrelith::sync
