#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeServiceRequests.hpp"
#include "app/BlockViewModel.hpp"
#include "client/ServiceRequests.hpp"
#include "commitment/FocusCommitment.hpp"
#include "support/TempDir.hpp"

namespace kolvex::test {

// As the service on Linux words it.
inline const std::string kOtherUser = "Tarnlock is running for another user on this computer.";

inline wire::PairReply noBlock() {
  return {};
}
inline wire::PairReply reply(std::optional<std::string> data, std::optional<std::string> message) {
  return wire::PairReply{std::move(data), std::move(message)};
}

// A view model over a fake service, a store in a temporary folder, a settable clock and a
// small catalogue; it records what it tells the window.
class ViewModelFixture : public testing::Test {
 protected:
  static constexpr double kStart = 800'000'000;  // a moment in 2026

  static std::vector<client::CatalogueEntry> catalogue() {
    return {
        {.name = "Chat",
         .id = "org.example.Chat.desktop",
         .kind = client::ApplicationKind::desktop,
         .path = "/usr/share/applications/org.example.Chat.desktop",
         .icon = "chat",
         .isProtected = false},
        {.name = "Firefox",
         .id = "firefox.desktop",
         .kind = client::ApplicationKind::desktop,
         .path = "/usr/share/applications/firefox.desktop",
         .icon = "firefox",
         .isProtected = false},
        {.name = "Terminal",
         .id = "org.gnome.Terminal",
         .kind = client::ApplicationKind::desktop,
         .path = "/usr/share/applications/org.gnome.Terminal.desktop",
         .icon = "terminal",
         .isProtected = true},
    };
  }

  void make(bool runsAsRoot = false) {
    model_.reset();
    service_.held.clear();  // a new window, a new start
    model_ = std::make_unique<app::BlockViewModel>(app::BlockViewModel::Dependencies{
        .service = service_,
        .store = store_,
        .applications = catalogue(),
        .now = [this] { return now_; },
        .newId = [] { return std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"); },
        .runsAsRoot = runsAsRoot,
        .firefoxMissesPolicies = [this] { return firefoxOpen_; }});
    model_->onChange = [this](unsigned changes) { changes_ |= changes; };
    model_->onBlockEnded = [this](const std::string& text) { ended_.push_back(text); };
  }

  void SetUp() override { make(); }

  bool changed(app::Change part) {
    const bool was = (changes_ & static_cast<unsigned>(part)) != 0;
    changes_ &= ~static_cast<unsigned>(part);
    return was;
  }

  // The JSON of a block of this user's that runs until `until`.
  static std::string blockJson(double until) {
    FocusCommitment block;
    block.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    block.domains = {"example.com", "news.example.org"};
    block.applications = {FocusApplication{"org.example.Chat.desktop", "Chat",
                                           "/usr/share/applications/org.example.Chat.desktop"}};
    block.until = until;
    return encodeCommitment(block);
  }

  // Opened with no block running, then planned: a valid website and a length of 1 h.
  void planned() {
    model_->refresh();
    ASSERT_TRUE(service_.answer(noBlock()));
    model_->setWebsitesText("example.com");
    model_->choosePreset(1);
    ASSERT_TRUE(model_->canStart());
  }

  TempDir directory_;
  FakeServiceRequests service_;
  client::BlocklistStore store_{directory_ / "kolvex"};
  double now_ = kStart;
  bool firefoxOpen_ = false;  // a Firefox of the user runs that has not read the policies
  std::unique_ptr<app::BlockViewModel> model_;
  unsigned changes_ = 0;
  std::vector<std::string> ended_;
};

}  // namespace kolvex::test
