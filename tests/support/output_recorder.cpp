// Recording a standard stream through a pipe.
#include "support/output_recorder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace ombrelith::test {

OutputRecorder::OutputRecorder(int fd) : fd_(fd) {
  std::fflush(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  ::dup2(ends[1], fd_);
  ::close(ends[1]);
  read_end_ = ends[0];
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      pollfd p{read_end_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready > 0) {
        ssize_t n = ::read(read_end_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // Nothing to read: once stopped, children that still hold the stream are not waited for.
      if (closing_.load()) break;
    }
  });
}

OutputRecorder::~OutputRecorder() { stop(); }

std::string OutputRecorder::text() const {
  std::fflush(nullptr);
  std::lock_guard lock(mutex_);
  return text_;
}

std::string OutputRecorder::stop() {
  if (!stopped_ && saved_ >= 0) {
    stopped_ = true;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    closing_ = true;
    reader_.join();
    ::close(read_end_);
  }
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace ombrelith::test
