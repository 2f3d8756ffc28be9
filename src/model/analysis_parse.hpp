// Turning the model's answer into a report's description and activity category: the eighteen
// categories, the model's own CATEGORY line first, then a fixed keyword table, then "General".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrelith::model {

// The activity categories in their fixed order; also the order offered to the model.
inline constexpr std::array<std::string_view, 18> kCategories = {
    "Coding",   "Debugging", "CodeReview",    "Testing",  "Documentation", "Design",
    "Planning", "Meeting",   "Communication", "Research", "Learning",      "DevOps",
    "Database", "Sales",     "Admin",         "Browsing", "Idle",          "General",
};
inline constexpr std::string_view kDefaultCategory = "General";
inline constexpr std::string_view kNoAnalysis = "No analysis available";
// A description is cut to this many bytes, on a character boundary, so that a runaway answer still
// makes a report that the page can save.
inline constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;

struct ParsedAnalysis {
  std::string description;
  std::string category;
};

ParsedAnalysis parse_analysis(std::string_view answer);

// The category alone, and the description alone (at most kMaxDescriptionBytes), as parse_analysis
// decides them.
std::string decide_category(std::string_view answer);
std::string clean_description(std::string_view answer);

}  // namespace ombrelith::model
