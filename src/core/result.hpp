// The value-or-message result every fallible operation returns. Nothing throws across module
// boundaries: a failure travels as the plain message text that the page shows unchanged.
#pragma once

#include <expected>
#include <string>

namespace ombrelith {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace ombrelith
