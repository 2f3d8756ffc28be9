// Records what the process writes to one of its standard streams while the recorder lives: the
// stream goes into a pipe that a thread drains, so text written at any moment is kept and can be
// read while recording goes on (gtest's own capture loses what is written while it is re-armed).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace ombrelith::test {

class OutputRecorder {
 public:
  explicit OutputRecorder(int fd);  // 1 for standard output, 2 for standard error
  ~OutputRecorder();                // restores the stream; see stop()
  OutputRecorder(const OutputRecorder&) = delete;
  OutputRecorder& operator=(const OutputRecorder&) = delete;

  // Everything written so far.
  std::string text() const;
  // Restores the stream and returns everything written; later calls return the same.
  std::string stop();

 private:
  int fd_;
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string text_;
  bool stopped_ = false;
  std::atomic<bool> closing_{false};
};

}  // namespace ombrelith::test
