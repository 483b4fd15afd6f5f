// Planning a block: the length, the websites as the service checks them, the applications.

#include <gtest/gtest.h>

#include "app/BlockViewModel.hpp"
#include "commitment/FocusBlocklist.hpp"
#include "support/ViewModelFixture.hpp"

namespace kolvex::app {
namespace {

// Puts a plan together and checks whether it may start. SetUp() asks the service for its status
// and has it answered with no block, so startReason() then depends on the plan alone. Tests set a
// length, websites or applications and read back both the choice and its refusal. Where a test
// calls make() again, the new model has not asked yet and needs its own refresh() and answer,
// except as root, where no request is sent.
class BlockViewModelPlanningTest : public test::ViewModelFixture {
 protected:
  void SetUp() override {
    ViewModelFixture::SetUp();
    model_->refresh();
    ASSERT_TRUE(service_.answer(test::noBlock()));
  }
};

TEST_F(BlockViewModelPlanningTest, Presets) {
  const auto& presets = BlockViewModel::presets();
  ASSERT_EQ(presets.size(), 4u);
  const std::vector<std::pair<std::string, double>> expected{
      {"25 min", 1500}, {"1 h", 3600}, {"2 h", 7200}, {"4 h", 14400}};
  for (std::size_t index = 0; index < presets.size(); ++index) {
    EXPECT_EQ(presets[index].label, expected[index].first);
    model_->choosePreset(index);
    EXPECT_EQ(model_->chosenPreset(), index);
    EXPECT_EQ(model_->durationSeconds(), expected[index].second);
  }
  // The indices run from 0 to 3, so 4 is out of range. It is ignored and the last choice stays.
  model_->choosePreset(4);
  EXPECT_EQ(model_->chosenPreset(), 3u);
}

TEST_F(BlockViewModelPlanningTest, CustomDurations) {
  struct Case {
    const char* text;
    double seconds;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"1h30m", 5400, std::nullopt},
      {" 45 ", 2700, std::nullopt},
      {"90 min", 5400, std::nullopt},
      {"2 hours", 7200, std::nullopt},
      {" 1:30\n", 5400, std::nullopt},
      {"10h", 36000, std::nullopt},
      {"600m", 36000, std::nullopt},
      {"10h1s", 0, "A block lasts at most 10 hours. Choose a shorter time."},
      {"11h", 0, "A block lasts at most 10 hours. Choose a shorter time."},
      {"soon", 0,
       "\u201Csoon\u201D is not a length of time. Write it like 90 min, 2 hours or 1:30."},
      {"0m", 0,
       "\u201C0m\u201D is too short. Write a length above zero, like 90 min, 2 hours or 1:30."},
  };
  model_->setWebsitesText("example.com");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    model_->setCustomDuration(c.text);
    EXPECT_FALSE(model_->chosenPreset());
    EXPECT_EQ(model_->durationSeconds(), c.seconds);
    EXPECT_EQ(model_->durationRefusal(), c.refusal);
    EXPECT_EQ(model_->canStart(), c.seconds > 0);
    EXPECT_TRUE(changed(Change::duration));
  }
}

// Every entry is checked on its own, and a refused one carries the service's own message.
TEST_F(BlockViewModelPlanningTest, ClearingTheCustomLengthBringsBackTheLastPreset) {
  model_->choosePreset(2);
  model_->setCustomDuration("soon");
  EXPECT_FALSE(model_->chosenPreset());
  // Blank text means no custom length, not a wrong one: preset 2 comes back with its 7200 seconds,
  // and the refusal of "soon" goes away.
  for (const char* cleared : {"", "  \n"}) {
    model_->setCustomDuration(cleared);
    EXPECT_EQ(model_->chosenPreset(), 2u);
    EXPECT_EQ(model_->durationSeconds(), 7200);
    EXPECT_FALSE(model_->durationRefusal());
    EXPECT_TRUE(changed(Change::duration));
  }
}

// Start says why it can't be used, the first reason the user can act on first.
TEST_F(BlockViewModelPlanningTest, StartSaysWhyItCannotBeUsed) {
  struct Case {
    const char* what;
    std::function<void(BlockViewModel&)> plan;
    std::optional<std::string> reason;
  };
  const auto length = [](const char* text) {
    // The inner lambda copies the pointer, not the characters. That holds because the texts given
    // here are string literals, which last as long as the program.
    return [text](BlockViewModel& model) {
      model.setWebsitesText("example.com");
      model.setCustomDuration(text);
    };
  };
  // The first two cases set no length, so a new model must already have a preset chosen.
  const std::vector<Case> cases{
      {"a website and a preset", [](BlockViewModel& m) { m.setWebsitesText("example.com"); },
       std::nullopt},
      {"an app alone", [](BlockViewModel& m) { m.setApplicationPicked("firefox.desktop", true); },
       std::nullopt},
      {"nothing to block", [](BlockViewModel&) {}, "Add a website or an app"},
      {"only separators", [](BlockViewModel& m) { m.setWebsitesText(" ,\n"); },
       "Add a website or an app"},
      {"a length that is not one", length("soon"), "Choose a length"},
      {"a length too long", length("11 hours"), "Choose a length"},
      {"a refused website", [](BlockViewModel& m) { m.setWebsitesText("example.com Bad_Site"); },
       "Correct the refused websites"},
      {"a refused website and no length",
       [](BlockViewModel& m) {
         // Both the website and the length are refused here, and the length is the one named: it
         // is asked for before the websites are to be corrected.
         m.setWebsitesText("Bad_Site");
         m.setCustomDuration("0");
       },
       "Choose a length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    model_->refresh();
    ASSERT_TRUE(service_.answer(test::noBlock()));
    c.plan(*model_);
    EXPECT_EQ(model_->startReason(), c.reason);
    EXPECT_EQ(model_->canStart(), !c.reason.has_value());
  }
}

TEST_F(BlockViewModelPlanningTest, StartSaysWhenTheServiceCannotBeUsed) {
  model_->setWebsitesText("example.com");
  model_->refresh();
  ASSERT_TRUE(
      service_.answer(fail(client::clientError(client::ClientFailure::unreachable, "gone"))));
  EXPECT_EQ(model_->startReason(), "The blocker service isn't running");
  EXPECT_FALSE(model_->canStart());
  model_->refresh();
  ASSERT_TRUE(service_.answer(test::noBlock()));
  EXPECT_FALSE(model_->startReason());

  make(true);
  model_->refresh();
  model_->setWebsitesText("example.com");
  EXPECT_EQ(model_->startReason(), "Open Kolvex as yourself, not as root");
}

TEST_F(BlockViewModelPlanningTest, WebsitesAreCheckedEntryByEntry) {
  model_->setWebsitesText(
      "example.com, Bad_Site\n\nwww.www.example.org\thttps://News.Example.org/x");
  const auto entries = model_->websites();
  ASSERT_EQ(entries.size(), 4u);
  const auto serviceMessage = [](const char* entry) {
    return FocusBlocklist::BlocklistError{FocusBlocklist::BlocklistError::Kind::invalid, entry}
        .message();
  };
  EXPECT_EQ(entries[0], (WebsiteEntry{"example.com", std::nullopt}));
  EXPECT_EQ(entries[1], (WebsiteEntry{"Bad_Site", serviceMessage("Bad_Site")}));
  EXPECT_EQ(entries[2],
            (WebsiteEntry{"www.www.example.org", serviceMessage("www.www.example.org")}));
  EXPECT_EQ(entries[3], (WebsiteEntry{"https://News.Example.org/x", std::nullopt}));
  EXPECT_FALSE(model_->canStart());
  EXPECT_TRUE(changed(Change::websites));

  model_->setWebsitesText("example.com https://News.Example.org/x");
  EXPECT_TRUE(model_->canStart());
  EXPECT_FALSE(model_->websitesRefusal());
}

TEST_F(BlockViewModelPlanningTest, TooManyWebsitesIsTheListsRefusal) {
  std::string text;
  // The loop makes site0 to site100, 101 different names and one above the limit of 100. The
  // refusal is about the list as a whole, so it is read from websitesRefusal() and not from an
  // entry.
  for (int site = 0; site < 101; ++site) text += "site" + std::to_string(site) + ".example\n";
  model_->setWebsitesText(text);
  EXPECT_EQ(model_->websitesRefusal(), "Use at most 100 websites in a blocklist.");
  EXPECT_FALSE(model_->canStart());
  model_->setWebsitesText(text + "SITE0.example");  // 101 entries, still 101 names
  EXPECT_TRUE(model_->websitesRefusal());
}

TEST_F(BlockViewModelPlanningTest, NothingToBlockCannotStart) {
  // Separators alone give no entries, and an empty list isn't a refusal. The plan only lacks
  // something to block, and one application is enough to supply it.
  model_->setWebsitesText(" ,\n");
  EXPECT_TRUE(model_->websites().empty());
  EXPECT_FALSE(model_->websitesRefusal());
  EXPECT_FALSE(model_->canStart());
  model_->setApplicationPicked("firefox.desktop", true);
  EXPECT_TRUE(model_->canStart());
}

TEST_F(BlockViewModelPlanningTest, ApplicationFilterMatchesNameAndIdInAnyCase) {
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  };
  // "e" matches Chat only through its id, org.example.Chat.desktop, as the name has no such
  // letter. The filter keeps the order of the applications it lets through.
  const std::vector<Case> cases{
      {"", {"Chat", "Firefox", "Terminal"}},
      {"CHAT", {"Chat"}},
      {"org.EXAMPLE", {"Chat"}},
      {"fire", {"Firefox"}},
      {"e", {"Chat", "Firefox", "Terminal"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    model_->setApplicationFilter(c.filter);
    std::vector<std::string> names;
    for (const auto& choice : model_->visibleApplications()) names.push_back(choice.entry.name);
    EXPECT_EQ(names, c.names) << c.filter;
  }
  model_->setApplicationFilter("  ");
  ASSERT_EQ(model_->visibleApplications().size(), 3u);
  EXPECT_EQ(model_->visibleApplications()[0].entry.icon, "chat");
}

TEST_F(BlockViewModelPlanningTest, ProtectedApplicationsAreShownButNotPicked) {
  // The first two picks have no effect: Terminal is protected and the other application is not
  // installed. Both are dropped without stopping the next pick, so only Firefox ends up picked.
  model_->setApplicationPicked("org.gnome.Terminal", true);
  model_->setApplicationPicked("not-installed.desktop", true);
  model_->setApplicationPicked("firefox.desktop", true);
  const auto choices = model_->visibleApplications();
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[2].entry.name, "Terminal");
  EXPECT_FALSE(choices[2].picked);
  EXPECT_EQ(choices[2].protectedReason,
            "\u201CTerminal\u201D can't be blocked. Kolvex and essential system controls stay "
            "available.");
  EXPECT_FALSE(choices[0].protectedReason);
  EXPECT_TRUE(choices[1].picked);
  ASSERT_EQ(model_->pickedApplications().size(), 1u);
  EXPECT_EQ(model_->pickedApplications()[0].id, "firefox.desktop");
  model_->setApplicationPicked("firefox.desktop", false);
  EXPECT_TRUE(model_->pickedApplications().empty());
}

}  // namespace
}  // namespace kolvex::app
