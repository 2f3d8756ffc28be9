// A temporary home with a prepared store and a recording fixture of the hosted backend that the
// sync and team operations reach through VITE_SUPABASE_URL; helpers to put sign-ins, sessions and
// reports into the store and to read them back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"
#include "sync/backend_settings.hpp"

namespace ombrelith::test {

inline constexpr const char* kPublicKey = "pk-fixture-key";

struct BackendFixture {
  BackendFixture();

  std::filesystem::path db() const { return home.store_file(); }
  // The backend settings the commands read, with a shorter time-out when given.
  sync::Backend settings(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // SQL run directly on the store, as another program would.
  void sql(const std::string& text) const;
  std::optional<std::string> config(const std::string& key) const;
  void set_config(const std::string& key, const std::string& value) const;

  // Stores the sign-in session of a provider ("google", "jira", ...).
  void sign_in(const std::string& provider, const std::string& access, const std::optional<std::string>& refresh,
               const std::string& id = "user-1", const std::string& email = "dev@example.com") const;

  // Inserts an unsynced report; its id.
  std::int64_t add_report(const std::optional<std::string>& description, const std::string& type,
                          std::optional<std::int64_t> duration, const std::optional<std::string>& ticket) const;
  std::vector<std::int64_t> synced_ids() const;

  TempHome home;
  FixtureServer backend;
  ScopedEnv url{"VITE_SUPABASE_URL", backend.url()};
  ScopedEnv key{"VITE_SUPABASE_PUBLIC_KEY", kPublicKey};
};

// The lines of `log` that hold any of the secrets.
std::vector<std::string> lines_with_secrets(const std::string& log, const std::vector<std::string>& secrets);

// A JWT-shaped token whose payload carries `iat` (signature not meaningful).
std::string jwt_issued_at(std::int64_t iat, const std::string& tag);

}  // namespace ombrelith::test
