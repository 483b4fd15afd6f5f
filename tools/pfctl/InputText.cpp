/*
 * Reads a file or standard input whole into a string, up to a fixed limit. Both readers share
 * readAll, which reads until the end of input and puts the name of the source into its errors.
 */
#include "InputText.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kolvex::pf {
namespace {

Result<std::string> readAll(int fd, const std::string& name) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(posixError(errno, "pfctl: " + name));
    if (count == 0) return text;
    // Tested before appending, so the string never outgrows the limit; input of exactly
    // kInputLimit bytes still passes.
    if (text.size() + static_cast<std::size_t>(count) > kInputLimit) {
      return fail(blockerError("pfctl: " + name + ": too large"));
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace

Result<std::string> readFileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(posixError(errno, "pfctl: " + path));
  // Kept in a variable so that the descriptor is closed after a failed read as well.
  Result<std::string> text = readAll(fd, path);
  ::close(fd);
  return text;
}

Result<std::string> readStandardInput() {
  return readAll(STDIN_FILENO, "standard input");
}

}  // namespace kolvex::pf
