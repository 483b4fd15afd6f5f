#include "platform/exec/linux/FanotifyExecGate.hpp"

#include <fcntl.h>
#include <sys/fanotify.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/exec/linux/FanotifySession.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex::platform {
namespace {

constexpr std::string_view kUnavailable = "Kolvex blocker exec denial unavailable: ";
constexpr std::string_view kFellBack = "Kolvex blocker exec denial not in force for this block: ";
constexpr std::string_view kLater = "; blocked programs are closed as they start";
constexpr std::string_view kEnded = "Kolvex blocker exec denial ended: every program runs again";

std::string fileSystems(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file system" : " file systems");
}

// Gates execs while a block has programs. `session_` and `fellBack_` belong to the service
// queue; `state_` is read from any thread.
class FanotifyExecGate final : public ExecGate {
 public:
  explicit FanotifyExecGate(FanotifyGateOptions options, bool available)
      : options_(std::move(options)),
        state_(available ? ExecDenialState::notInForce : ExecDenialState::unavailable) {}

  ~FanotifyExecGate() override { stopSession(); }

  void enforce(std::shared_ptr<const ProgramIdentities> identities) override {
    if (state_.load() == ExecDenialState::unavailable) return;
    if (!identities || identities->empty()) {
      // The block is over: the next one may try again.
      if (session_) {
        stopSession();
        log(Severity::notice, std::string(kEnded), {{"KOLVEX_EXEC_DENIAL", "ended"}});
      }
      fellBack_ = false;
      return;
    }
    if (session_ && session_->tripped()) {
      stopSession();
      fellBack_ = true;
    }
    if (fellBack_) return;
    if (session_) {
      session_->publish(std::move(identities));
      return;
    }
    const std::uint32_t owner = identities->owner;
    // The watchdog says so at once, not only at the next snapshot; stopSession() joins it
    // before this object can go.
    auto started = FanotifySession::start(options_, std::move(identities),
                                          [this] { state_.store(ExecDenialState::notInForce); });
    if (!started) {
      fellBack_ = true;
      log(Severity::warning,
          std::string(kFellBack) + started.error().message + std::string(kLater));
      return;
    }
    session_ = std::move(*started);
    state_.store(ExecDenialState::inForce);
    log(Severity::notice,
        "Kolvex blocker exec denial in force: the block's programs are refused at exec to uid " +
            std::to_string(owner) + " on " + fileSystems(session_->marked()) +
            " until the block ends",
        {{"KOLVEX_EXEC_DENIAL", "started"}});
  }

  ExecDenialState state() const override { return state_.load(); }

 private:
  void stopSession() {
    if (!session_) return;
    session_->stop();
    session_.reset();
    if (state_.load() != ExecDenialState::unavailable) state_.store(ExecDenialState::notInForce);
  }

  void log(Severity severity, const std::string& line, const std::vector<LogField>& fields = {}) {
    if (options_.log) options_.log->write(severity, line, fields);
  }

  const FanotifyGateOptions options_;
  std::shared_ptr<FanotifySession> session_;
  bool fellBack_ = false;
  std::atomic<ExecDenialState> state_;
};

}  // namespace

std::shared_ptr<ExecGate> makeFanotifyExecGate(FanotifyGateOptions options) {
  // Permission events need CAP_SYS_ADMIN in the initial user namespace: a container's root
  // is refused here, once, and the service goes on with exec events and the scan.
  const int probe = options.calls.init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  const bool available = probe >= 0;
  if (available) {
    ::close(probe);
  } else if (options.log) {
    options.log->write(Severity::notice, std::string(kUnavailable) +
                                             posixError(-probe, "fanotify_init").message +
                                             std::string(kLater));
  }
  return std::make_shared<FanotifyExecGate>(std::move(options), available);
}

std::vector<fanotify::MarkTarget> machineExecFileSystems() {
  const Descriptor table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  std::array<char, 16384> chunk;
  ssize_t size = 0;
  while (table.valid() && (size = ::read(table.get(), chunk.data(), chunk.size())) > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(size));
  }
  if (size < 0 || !table.valid()) return {};
  return fanotify::execFileSystems(text);
}

}  // namespace kolvex::platform
