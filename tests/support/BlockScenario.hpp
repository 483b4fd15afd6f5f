#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "lifecycle/BlockState.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex::test {

// Ready-made pieces for driving whole block procedures on a TestPlatform: two users, one
// installed application with a running process of the first user, and resolvable websites.
struct BlockScenario {
  static constexpr const char* kId = "6F1C2A4E-9B1D-4C55-8E0A-3D2B1C4E5F60";
  static constexpr std::uint32_t kOwner = 501;
  static constexpr std::uint32_t kOtherUser = 502;
  static constexpr int kNotesPid = 3100;

  static FocusApplication notes() {
    return FocusApplication{"com.example.notes", "Notes", "/Applications/Notes.app"};
  }

  explicit BlockScenario(TestPlatform& fake) : fake(fake) {
    fake.bundles->addApp("/Applications/Notes.app", "com.example.notes", "Notes");
    fake.processes->add(kNotesPid,
                        FakeProcess{.uid = kOwner,
                                    .ruid = kOwner,
                                    .seconds = 50,
                                    .path = "/Applications/Notes.app/Contents/MacOS/Notes"});
    fake.resolver->set("example.com", {"93.184.216.34"});
    fake.resolver->set("www.example.com", {"2606:2800:220:1::1"});
    fake.resolver->set("example.org", {"93.184.216.35"});
  }

  // A commitment ending `secondsAhead` after the fake clock's present.
  FocusCommitment commitment(std::vector<std::string> domains = {"example.com"},
                             std::vector<FocusApplication> applications = {notes()},
                             double secondsAhead = 3600) const {
    return FocusCommitment{kId, std::move(domains), std::move(applications),
                           fake.now() + secondsAhead};
  }

  // Whether the hosts file holds a section of the service.
  bool hostsBlocked() const { return fake.hostsText() != TestPlatform::kHostsText; }

  // The signals sent to the running application so far.
  std::size_t notesSignals() const { return fake.processes->signals().size(); }

  std::optional<BlockState> storedState() const {
    if (!fake.fileExists(fake.stateFile())) return std::nullopt;
    auto state = decodeBlockState(fake.fileText(fake.stateFile()));
    if (!state) return std::nullopt;
    return *state;
  }

  // Writes `state` as the store would, in a private state directory.
  void store(const BlockState& state) const {
    fake.makeDirectory(fake.paths.stateDirectory, 0700);
    fake.writeText(fake.stateFile(), *encodeBlockState(state));
  }

  static bool runningAsRoot() { return ::geteuid() == 0; }

  TestPlatform& fake;
};

}  // namespace kolvex::test
