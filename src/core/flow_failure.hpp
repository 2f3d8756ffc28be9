// Why a browser flow (a sign-in or a tracker link) ended without its result stored, kept for the
// flow it belongs to: a flow is named by its PKCE verifier, fresh for every start, so a newer start
// has no failure until its own callback records one. The callback's thread records it; the page's
// poll reads it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/guarded.hpp"

namespace ombrelith {

class FlowFailure {
 public:
  // Records `message` for the flow named `flow`, in place of any earlier failure.
  void record(std::string flow, std::string message) { failure_.set(Entry{std::move(flow), std::move(message)}); }

  // The failure recorded for the flow named `flow`; nothing for another flow or none.
  std::optional<std::string> of(const std::optional<std::string>& flow) const {
    auto entry = failure_.copy();
    if (!flow || !entry || entry->flow != *flow) return std::nullopt;
    return std::move(entry->message);
  }

 private:
  struct Entry {
    std::string flow;
    std::string message;
  };
  Guarded<std::optional<Entry>> failure_;
};

}  // namespace ombrelith
