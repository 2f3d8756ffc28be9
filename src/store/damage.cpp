// The process's record of damaged stores.
#include "store/damage.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

namespace ombrelith::store {
namespace {

// One entry per damaged store file, under the file's canonical path, so that every spelling of
// the path (relative, through a link) finds it.
class DamageRecord {
 public:
  bool note(const std::filesystem::path& db_path, std::string_view finding) {
    std::string key = canonical_key(db_path);
    std::lock_guard lock(mutex_);
    bool news = damaged_.try_emplace(std::move(key), damage_message(db_path, finding)).second;
    any_.store(true, std::memory_order_release);
    return news;
  }

  void forget(const std::filesystem::path& db_path) {
    if (!any_.load(std::memory_order_acquire)) return;
    std::string key = canonical_key(db_path);
    std::lock_guard lock(mutex_);
    damaged_.erase(key);
    any_.store(!damaged_.empty(), std::memory_order_release);
  }

  std::optional<std::string> find(const std::filesystem::path& db_path) const {
    // The common case, no damaged store at all, takes no lock and touches no file.
    if (!any_.load(std::memory_order_acquire)) return std::nullopt;
    std::string key = canonical_key(db_path);
    std::lock_guard lock(mutex_);
    auto found = damaged_.find(key);
    if (found == damaged_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static std::string canonical_key(const std::filesystem::path& db_path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(db_path, ec);
    if (!ec) return canonical.string();
    auto absolute = std::filesystem::absolute(db_path, ec);
    return (ec ? db_path : absolute).lexically_normal().string();
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> damaged_;  // canonical path -> damage message
  std::atomic<bool> any_{false};
};

DamageRecord damaged_stores;

}  // namespace

std::string damage_message(const std::filesystem::path& db_path, std::string_view finding) {
  return "The activity store " + db_path.string() + " is damaged (" + std::string(finding) +
         "). Nothing more is saved to it until it is repaired or replaced.";
}

bool note_store_damage(const std::filesystem::path& db_path, std::string_view finding) {
  return damaged_stores.note(db_path, finding);
}

void forget_store_damage(const std::filesystem::path& db_path) { damaged_stores.forget(db_path); }

std::optional<std::string> known_store_damage(const std::filesystem::path& db_path) {
  return damaged_stores.find(db_path);
}

Result<void> refuse_if_damaged(const std::filesystem::path& db_path) {
  if (auto damage = known_store_damage(db_path)) return fail(std::move(*damage));
  return {};
}

}  // namespace ombrelith::store
