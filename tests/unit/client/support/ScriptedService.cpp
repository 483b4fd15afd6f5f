#include "ScriptedService.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kolvex::test {

ScriptedService::ScriptedService(std::filesystem::path socketPath, Answer answer)
    : path_(std::move(socketPath)), answer_(std::move(answer)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener_, 16)) {
    throw std::runtime_error("cannot listen on " + path_.string());
  }
  thread_ = std::thread([this] { serve(); });
}

ScriptedService::~ScriptedService() {
  stopping_ = true;
  // Wakes the accept; the thread ends after the connection it serves.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  for (const int connection : unanswered_) ::close(connection);
}

ScriptedService::Answer ScriptedService::silence() {
  return [](const wire::Request&) { return std::nullopt; };
}

std::vector<wire::Selector> ScriptedService::selectors() const {
  const std::lock_guard lock(mutex_);
  return selectors_;
}

std::string ScriptedService::pairReply(const wire::Request& request, const wire::PairReply& reply) {
  return wire::encodePairReply(request.id, reply);
}

void ScriptedService::serve() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (serveOne(connection))
      ::close(connection);
    else
      unanswered_.push_back(connection);
  }
}

bool ScriptedService::serveOne(int connection) {
  wire::RequestReader reader;
  std::vector<wire::Request> requests;
  char buffer[4096];
  while (requests.empty()) {
    const auto count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return true;
    if (!reader.consume(std::string_view(buffer, static_cast<std::size_t>(count)), requests)) {
      return true;
    }
  }
  {
    const std::lock_guard lock(mutex_);
    selectors_.push_back(requests.front().selector);
  }
  const auto bytes = answer_(requests.front());
  if (!bytes) return false;
  for (std::size_t sent = 0; sent < bytes->size();) {
    const auto written =
        ::send(connection, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return true;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kolvex::test
