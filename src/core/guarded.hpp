// One value shared between threads under its own mutex, replaced whole and read as a copy: the
// pending records a flow's start leaves for its callback. The mutex is held only to replace or copy
// the value, never across I/O.
#pragma once

#include <mutex>
#include <utility>

namespace ombrelith {

template <class T>
class Guarded {
 public:
  // Replaces the whole value at once.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // A copy of the value; the value itself stays as it is.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace ombrelith
