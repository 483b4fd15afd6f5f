#include "platform/system/linux/LinuxFileWatch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/system/Descriptor.hpp"

namespace kolvex::platform {
namespace {

namespace fs = std::filesystem;

// A finished write and every way a name can be replaced or go. Not IN_MODIFY or IN_CREATE: a
// file being written in place or newly created is looked at once its writer has closed it,
// not halfway through.
constexpr std::uint32_t kDirectoryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// `paths_` and `directories_` are shared by the service queue (watch, unwatch) and the
// reading thread, under `mutex_`; the sink under `sinkMutex_`, which is held while a report is
// delivered.
class LinuxFileWatch final : public FileWatch {
 public:
  LinuxFileWatch(Descriptor inotify, Descriptor wake)
      : inotify_(std::move(inotify)), wake_(std::move(wake)) {}

  ~LinuxFileWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

  void setSink(FileWatchSink* sink) override {
    std::lock_guard lock(sinkMutex_);
    sink_ = sink;
  }

  Result<void> watch(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    if (paths_.contains(path)) return {};
    const fs::path directory = path.parent_path();
    const int wd = ::inotify_add_watch(inotify_.get(), directory.c_str(), kDirectoryEvents);
    if (wd < 0) return fail(posixError(errno, "watch " + directory.string()));
    // The same directory gives the same descriptor back, so two paths in it share one.
    directories_[wd] = directory;
    paths_.insert(path);
    return {};
  }

  void unwatch(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    if (paths_.erase(path) == 0) return;
    const fs::path directory = path.parent_path();
    for (const auto& other : paths_)
      if (other.parent_path() == directory) return;
    for (auto entry = directories_.begin(); entry != directories_.end(); ++entry) {
      if (entry->second != directory) continue;
      (void)::inotify_rm_watch(inotify_.get(), entry->first);
      directories_.erase(entry);
      return;
    }
  }

 private:
  void run() {
    std::array<pollfd, 2> fds{{{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0 && !readEvents()) return;
    }
  }

  // False once the descriptor stops working; the tick's checks then stand alone.
  bool readEvents() {
    alignas(inotify_event) std::array<char, 16384> buffer{};
    const ssize_t size = ::read(inotify_.get(), buffer.data(), buffer.size());
    if (size < 0) return errno == EINTR || errno == EAGAIN;
    std::set<fs::path> changed;
    for (ssize_t offset = 0; offset < size;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + offset, sizeof event);
      const char* name = buffer.data() + offset + sizeof event;
      collect(event, event.len > 0 ? std::string(name) : std::string(), changed);
      offset += static_cast<ssize_t>(sizeof event + event.len);
    }
    deliver(changed);
    return true;
  }

  void collect(const inotify_event& event, const std::string& name, std::set<fs::path>& changed) {
    std::lock_guard lock(mutex_);
    if (event.mask & IN_Q_OVERFLOW) {
      changed.insert(paths_.begin(), paths_.end());
      return;
    }
    const auto directory = directories_.find(event.wd);
    if (directory == directories_.end()) return;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      // The directory itself went: every path in it is gone with it.
      for (const auto& path : paths_)
        if (path.parent_path() == directory->second) changed.insert(path);
      if (event.mask & IN_IGNORED) directories_.erase(directory);
      return;
    }
    const fs::path path = directory->second / name;
    if (paths_.contains(path)) changed.insert(path);
  }

  void deliver(const std::set<fs::path>& changed) {
    std::lock_guard lock(sinkMutex_);
    if (sink_ == nullptr) return;
    for (const auto& path : changed) sink_->changed(path);
  }

  Descriptor inotify_;
  Descriptor wake_;
  std::mutex mutex_;
  std::set<fs::path> paths_;
  std::map<int, fs::path> directories_;
  std::mutex sinkMutex_;
  FileWatchSink* sink_ = nullptr;
  std::thread thread_{[this] { run(); }};  // last: starts once everything above exists
};

}  // namespace

std::shared_ptr<FileWatch> makeLinuxFileWatch(std::shared_ptr<SystemLog> log) {
  Descriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  Descriptor wake(::eventfd(0, EFD_CLOEXEC));
  if (!inotify.valid() || !wake.valid()) {
    log->write(Severity::notice,
               "Kolvex blocker file watch unavailable: " + posixError(errno).message);
    return nullptr;
  }
  return std::make_shared<LinuxFileWatch>(std::move(inotify), std::move(wake));
}

}  // namespace kolvex::platform
