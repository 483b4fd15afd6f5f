#include "Spinner.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace kolvex::tarnlock {

Spinner::Spinner(std::string label) {
  if (!::isatty(STDERR_FILENO)) return;
  thread_ = std::jthread([label = std::move(label)](std::stop_token stop) {
    static constexpr const char kFrames[] = "|/-\\";
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto pause = [&](int milliseconds) {
      wake.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), [] { return false; });
      return !stop.stop_requested();
    };
    // A quick answer shows no wheel at all.
    if (!pause(150)) return;
    for (int frame = 0; !stop.stop_requested(); ++frame) {
      std::fprintf(stderr, "\r%c %s", kFrames[frame % 4], label.c_str());
      std::fflush(stderr);
      pause(120);
    }
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  });
}

Spinner::~Spinner() = default;  // the jthread asks the loop to stop and joins it

}  // namespace kolvex::tarnlock
