// kolvex: the desktop window of the focus blocker.

#include <string>
#include <string_view>
#include <vector>

#include "KolvexApplication.hpp"
#include "protocol/ServiceSocket.hpp"

int main(int argc, char** argv) {
  // Not offered to users: the tests talk to a service on another socket, as with tarnlock.
  // Taken out here, since the toolkit refuses arguments it does not know.
  std::string socketPath(kolvex::kServiceSocketPath);
  std::vector<char*> arguments;
  for (int index = 0; index < argc; ++index) {
    if (std::string_view(argv[index]) == "--socket" && index + 1 < argc) {
      socketPath = argv[++index];
      continue;
    }
    arguments.push_back(argv[index]);
  }
  kolvex::app::gui::KolvexApplication application(socketPath);
  return application.run(static_cast<int>(arguments.size()), arguments.data());
}
