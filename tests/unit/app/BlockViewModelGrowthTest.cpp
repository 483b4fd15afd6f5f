#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/ViewModelFixture.hpp"

namespace kolvex::test {
namespace {

using app::Change;
using app::Growth;

// A block of this user's runs for an hour more: example.com, news.example.org and Chat.
class GrowthTest : public ViewModelFixture {
 protected:
  void SetUp() override {
    ViewModelFixture::SetUp();
    model_->refresh();
    ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 3600), std::nullopt)));
    ASSERT_EQ(model_->page(), app::Page::running);
    changes_ = 0;
  }

  // What the window sent to grow the block.
  std::optional<FocusCommitment> sent() const {
    if (service_.held.empty() || !service_.held.back().extend) return std::nullopt;
    auto commitment = decodeCommitment(*service_.held.back().commitmentJson);
    if (!commitment) return std::nullopt;
    return *commitment;
  }
};

TEST_F(GrowthTest, AddTimeShowsTheNewEndBeforeSendingAndThenRuns) {
  model_->beginAddTime();
  ASSERT_TRUE(model_->growth().has_value());
  EXPECT_TRUE(changed(Change::growth));
  // Nothing chosen yet: nothing to send, and no refusal either.
  EXPECT_FALSE(model_->growth()->canSend);
  EXPECT_EQ(model_->growth()->refusal, std::nullopt);
  model_->confirmGrowth();
  EXPECT_TRUE(service_.held.empty());

  model_->setAddedTime("30m");
  const auto view = *model_->growth();
  EXPECT_TRUE(view.canSend);
  EXPECT_NE(view.preview.find("1 hour 30 minutes from now"), std::string::npos) << view.preview;
  EXPECT_NE(view.preview.find("cannot be made smaller or shorter"), std::string::npos);
  EXPECT_TRUE(service_.held.empty());  // shown, not sent

  model_->confirmGrowth();
  ASSERT_TRUE(sent().has_value());
  EXPECT_EQ(sent()->until, kStart + 5400);
  EXPECT_EQ(sent()->domains, (std::vector<std::string>{"example.com", "news.example.org"}));
  EXPECT_TRUE(model_->growth()->sending);
  const std::string grown = *service_.held.back().commitmentJson;
  ASSERT_TRUE(service_.answer(reply(grown, std::nullopt)));
  EXPECT_FALSE(model_->growth().has_value());
  EXPECT_NE(model_->running()->timeLeftText.find("1 hour 30 minutes"), std::string::npos)
      << model_->running()->timeLeftText;
}

TEST_F(GrowthTest, TimeBeyondTenHoursFromNowIsNotSent) {
  model_->beginAddTime();
  model_->setAddedTime("9h30m");
  EXPECT_FALSE(model_->growth()->canSend);
  EXPECT_EQ(model_->growth()->refusal, "A block can end at most 10 hours from now.");
  model_->confirmGrowth();
  EXPECT_TRUE(service_.held.empty());
}

TEST_F(GrowthTest, AddWebsitesAndAppsShowsTheWholeGrownBlock) {
  model_->beginAddItems();
  const auto addable = model_->addableApplications();
  // Chat is in the block already; Terminal is shown but protected.
  EXPECT_TRUE(std::none_of(addable.begin(), addable.end(),
                           [](const auto& choice) { return choice.entry.name == "Chat"; }));
  model_->setAddedApplicationPicked("org.gnome.Terminal", true);
  model_->setAddedWebsitesText("video.example");
  model_->setAddedApplicationPicked("firefox.desktop", true);

  const auto view = *model_->growth();
  EXPECT_EQ(view.kind, Growth::items);
  ASSERT_TRUE(view.canSend) << view.refusal.value_or("");
  EXPECT_NE(view.preview.find("Websites: example.com, news.example.org, video.example (new)"),
            std::string::npos)
      << view.preview;
  EXPECT_NE(view.preview.find("Apps: Chat, Firefox (new)"), std::string::npos) << view.preview;
  EXPECT_NE(view.preview.find(", as now."), std::string::npos) << view.preview;

  model_->confirmGrowth();
  ASSERT_TRUE(sent().has_value());
  EXPECT_EQ(sent()->domains,
            (std::vector<std::string>{"example.com", "news.example.org", "video.example"}));
  ASSERT_EQ(sent()->applications.size(), 2u);
  EXPECT_EQ(sent()->applications[1].bundleIdentifier, "firefox.desktop");
  EXPECT_EQ(sent()->until, kStart + 3600);
}

TEST_F(GrowthTest, ARefusalIsShownAndThePanelStaysOpen) {
  model_->beginAddItems();
  model_->setAddedWebsitesText("video.example");
  model_->confirmGrowth();
  const std::string refusal = "A running block can only grow: \u201Cexample.com\u201D is missing.";
  ASSERT_TRUE(service_.answer(reply(std::nullopt, refusal)));
  ASSERT_TRUE(model_->growth().has_value());
  EXPECT_EQ(model_->growth()->refusal, refusal);
  EXPECT_FALSE(model_->growth()->sending);
  EXPECT_EQ(model_->running()->websites.size(), 2u);
}

TEST_F(GrowthTest, AWebsiteThatIsNoneIsRefusedBeforeSending) {
  model_->beginAddItems();
  model_->setAddedWebsitesText("Bad_Site.com");
  EXPECT_FALSE(model_->growth()->canSend);
  EXPECT_TRUE(
      model_->growth()->refusal->starts_with("\u201CBad_Site.com\u201D isn't a website domain."));
  model_->cancelGrowth();
  EXPECT_FALSE(model_->growth().has_value());
}

}  // namespace
}  // namespace kolvex::test
