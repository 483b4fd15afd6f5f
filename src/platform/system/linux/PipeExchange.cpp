#include "platform/system/linux/PipeExchange.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace kolvex::platform {

PipeExchange::PipeExchange(Descriptor inputEnd, std::string_view input, Descriptor outputEnd,
                           SigpipeBlock& sigpipe)
    : inputEnd_(std::move(inputEnd)),
      remaining_(input),
      outputEnd_(std::move(outputEnd)),
      sigpipe_(sigpipe) {
  if (remaining_.empty()) inputEnd_.reset();
}

Result<std::string> PipeExchange::run() {
  auto finished = exchange();
  inputEnd_.reset();
  outputEnd_.reset();
  if (!finished) return fail(finished.error());
  return std::move(output_);
}

Result<void> PipeExchange::exchange() {
  while (outputEnd_.valid() || inputEnd_.valid()) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    int outputSlot = -1;
    int inputSlot = -1;
    if (outputEnd_.valid()) {
      outputSlot = static_cast<int>(count);
      fds[count++] = pollfd{outputEnd_.get(), POLLIN, 0};
    }
    if (inputEnd_.valid()) {
      inputSlot = static_cast<int>(count);
      fds[count++] = pollfd{inputEnd_.get(), POLLOUT, 0};
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(posixError(errno, "poll"));
    }
    // POLLERR on the input end means the tool closed its input; the write reports EPIPE.
    if (inputSlot >= 0 && fds[inputSlot].revents != 0) {
      if (auto written = writeSome(); !written) return written;
    }
    if (outputSlot >= 0 && fds[outputSlot].revents != 0) {
      if (auto read = readSome(); !read) return read;
    }
  }
  return {};
}

Result<void> PipeExchange::writeSome() {
  const ssize_t written = ::write(inputEnd_.get(), remaining_.data(), remaining_.size());
  if (written < 0) {
    if (errno == EINTR || errno == EAGAIN) return {};
    if (errno == EPIPE) sigpipe_.noteRaised();
    return fail(posixError(errno, "write tool input"));
  }
  remaining_.remove_prefix(static_cast<std::size_t>(written));
  if (remaining_.empty()) inputEnd_.reset();
  return {};
}

Result<void> PipeExchange::readSome() {
  char buffer[65536];
  const ssize_t count = ::read(outputEnd_.get(), buffer, sizeof buffer);
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN) return {};
    return fail(posixError(errno, "read tool output"));
  }
  if (count == 0) {
    outputEnd_.reset();
    return {};
  }
  output_.append(buffer, static_cast<std::size_t>(count));
  return {};
}

}  // namespace kolvex::platform
