// The pages, the troubles and the service's messages of the window.

#include "app/BlockViewModel.hpp"

#include <gtest/gtest.h>

#include "client/TimeTexts.hpp"
#include "support/ViewModelFixture.hpp"

namespace kolvex::app {
namespace {

using test::kOtherUser;
using test::noBlock;
using test::reply;

class BlockViewModelTest : public test::ViewModelFixture {};

TEST_F(BlockViewModelTest, LoadsUntilTheServiceAnswers) {
  // A new model sends nothing by itself. The page stays on loading until refresh() has been called
  // and also answered.
  EXPECT_EQ(model_->page(), Page::loading);
  EXPECT_TRUE(service_.held.empty());
  model_->refresh();
  ASSERT_EQ(service_.held.size(), 1u);
  EXPECT_FALSE(service_.held[0].commitmentJson);
  EXPECT_EQ(model_->page(), Page::loading);
  ASSERT_TRUE(service_.answer(noBlock()));
  EXPECT_EQ(model_->page(), Page::planning);
  EXPECT_EQ(model_->trouble(), Trouble::none);
  EXPECT_TRUE(changed(Change::page));
}

// The page comes from the status reply only.
TEST_F(BlockViewModelTest, StatusRepliesGiveThePage) {
  struct Case {
    const char* what;
    wire::PairReply status;
    Page page;
    Trouble trouble;
    std::string troubleText;
  };
  const std::string pending = "Tarnlock needs attention: the state file can't be read.";
  // With no block, the message decides: the sentence about another user gives its own page, even
  // where it names the machine differently, while the pending problem leaves the planning page
  // usable and shows as a trouble. A block that can't be decoded is a trouble too, with a sentence
  // of the model's own.
  const std::vector<Case> cases{
      {"no block", noBlock(), Page::planning, Trouble::none, ""},
      {"a block of this user", reply(blockJson(kStart + 600), std::nullopt), Page::running,
       Trouble::none, ""},
      {"a block of another user", reply(std::nullopt, kOtherUser), Page::otherUser, Trouble::none,
       ""},
      {"a block of another user, on a service that names the machine otherwise",
       reply(std::nullopt, "Tarnlock is running for another user on this Mac."), Page::otherUser,
       Trouble::none, ""},
      {"a pending problem and no block", reply(std::nullopt, pending), Page::planning,
       Trouble::other, pending},
      {"data that does not read", reply("{", std::nullopt), Page::planning, Trouble::other,
       "The blocker service's answer can't be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    model_->refresh();
    ASSERT_TRUE(service_.answer(c.status));
    EXPECT_EQ(model_->page(), c.page);
    EXPECT_EQ(model_->trouble(), c.trouble);
    EXPECT_EQ(model_->troubleText(), c.troubleText);
    EXPECT_EQ(model_->running().has_value(), c.page == Page::running);
  }
}

TEST_F(BlockViewModelTest, RunningViewIsTheServicesBlock) {
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 3900), "Keep the helper enabled.")));
  const auto view = model_->running();
  ASSERT_TRUE(view);
  // The time of day depends on the machine's time zone, so the expected text comes from
  // localTimeText(). The time left does not: 3900 seconds are 3600 + 300, so 1 hour 5 minutes.
  EXPECT_EQ(view->untilText, "until " + client::localTimeText(kStart + 3900, kStart));
  EXPECT_EQ(view->timeLeftText, "1 hour 5 minutes left");
  EXPECT_EQ(view->websites, (std::vector<std::string>{"example.com", "news.example.org"}));
  EXPECT_EQ(view->applications, std::vector<std::string>{"Chat"});
  EXPECT_EQ(view->applicationIcons, std::vector<std::string>{"chat"});
  EXPECT_EQ(view->message, "Keep the helper enabled.");
}

// International names are shown in their own letters; what the service holds is blocked.
TEST_F(BlockViewModelTest, RunningViewShowsNamesAsPeopleWriteThem) {
  FocusCommitment block;
  block.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // xn--bcher-kva is the ASCII form of an international name and is shown decoded. xn--zz can't be
  // decoded, so it is shown as it came and not left out.
  block.domains = {"example.com", "xn--bcher-kva.example", "xn--zz.example"};
  block.applications = {FocusApplication{"gone.desktop", "Gone", "/opt/gone.desktop"}};
  block.until = kStart + 1000;
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(encodeCommitment(block), std::nullopt)));
  const auto view = model_->running();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->websites,
            (std::vector<std::string>{"example.com", "b\u00FCcher.example", "xn--zz.example"}));
  // An application that isn't installed still gets its place in the icon list, so icons and
  // applications keep matching by index.
  EXPECT_EQ(view->applicationIcons, std::vector<std::string>{""});
}

TEST_F(BlockViewModelTest, RunningViewTellsThePartThatPassed) {
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 1000), std::nullopt)));
  EXPECT_EQ(model_->running()->passed, 0);
  // Progress counts from when the model first saw the block: 250 of 1000 seconds is 0.25. If the
  // repeated report below restarted the count, it would fall back to 0. At 2250 seconds the value
  // stops at 1.
  now_ += 250;
  EXPECT_DOUBLE_EQ(model_->running()->passed, 0.25);
  // The same block reported again keeps its start.
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 1000), std::nullopt)));
  EXPECT_DOUBLE_EQ(model_->running()->passed, 0.25);
  now_ += 2000;
  EXPECT_EQ(model_->running()->passed, 1);
}

// Each trouble says what to do; the page stays usable.
TEST_F(BlockViewModelTest, FailedRequestsShowTroubleWithWhatToDo) {
  struct Case {
    client::ClientFailure failure;
    Trouble trouble;
    std::string advice;  // a part of the banner
    bool asksAgain;      // by itself, after a few seconds
  };
  const std::vector<Case> cases{
      {client::ClientFailure::unreachable, Trouble::unreachable,
       "Install the \u201Ckolvex-blocker\u201D package", true},
      {client::ClientFailure::busy, Trouble::busy, "Try again in a moment.", true},
      {client::ClientFailure::timedOut, Trouble::noAnswer, "did not answer in time", true},
      {client::ClientFailure::closed, Trouble::other, "the Kolvex application installed by", false},
      {client::ClientFailure::protocol, Trouble::other, "the request's own sentence", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    make();
    model_->refresh();
    ASSERT_TRUE(
        service_.answer(fail(client::clientError(c.failure, "the request's own sentence"))));
    EXPECT_EQ(model_->page(), Page::planning);
    EXPECT_EQ(model_->trouble(), c.trouble);
    EXPECT_NE(model_->troubleText().find(c.advice), std::string::npos) << model_->troubleText();
    // The command is for the administrator, beside the banner: never in its words.
    EXPECT_EQ(model_->troubleText().find("sudo"), std::string::npos);
    EXPECT_EQ(model_->troubleDetail().find("sudo systemctl enable --now kolvex-blocker.socket") !=
                  std::string::npos,
              c.trouble == Trouble::unreachable);
    EXPECT_TRUE(changed(Change::trouble));
    for (int second = 0; second < 10; ++second) model_->tick();
    EXPECT_EQ(service_.held.size(), c.asksAgain ? 1u : 0u);
    // The next answer clears it.
    if (service_.held.empty()) model_->refresh();
    ASSERT_TRUE(service_.answer(noBlock()));
    EXPECT_EQ(model_->trouble(), Trouble::none);
    EXPECT_EQ(model_->troubleText(), "");
  }
}

TEST_F(BlockViewModelTest, AsRootNothingIsSent) {
  make(true);
  model_->refresh();
  EXPECT_TRUE(service_.held.empty());
  EXPECT_EQ(model_->page(), Page::planning);
  EXPECT_EQ(model_->trouble(), Trouble::root);
  EXPECT_NE(model_->troubleText().find("open it again as yourself"), std::string::npos);
  model_->setWebsitesText("example.com");
  EXPECT_FALSE(model_->canStart());
  model_->requestStart();
  model_->confirmStart();
  // A model with a trouble normally asks again after ten ticks. Twenty go past that, so they show
  // that as root neither the start calls nor the ticks reach the service.
  for (int second = 0; second < 20; ++second) model_->tick();
  EXPECT_TRUE(service_.held.empty());
  EXPECT_EQ(model_->page(), Page::planning);
}

TEST_F(BlockViewModelTest, ConfirmationSaysItCannotBeStoppedAndUntilWhen) {
  planned();
  model_->requestStart();
  EXPECT_EQ(model_->page(), Page::confirming);
  const std::string text = model_->confirmationText();
  EXPECT_NE(text.find("cannot be stopped early, not even by restarting the computer"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("until " + client::localTimeText(kStart + 3600, kStart) + "."),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("Block 1 website for 1 hour, until ")) << text;
  model_->cancelStart();
  EXPECT_EQ(model_->page(), Page::planning);
  EXPECT_TRUE(service_.held.empty());
}

TEST_F(BlockViewModelTest, ConfirmationSaysWhatAndHowLong) {
  struct Case {
    const char* websites;
    std::vector<std::string> applications;
    const char* length;
    std::string opening;
  };
  const std::vector<Case> cases{
      {"example.com news.example.org", {}, "90 min", "Block 2 websites for 1 hour 30 minutes"},
      {"", {"firefox.desktop"}, "25m", "Block 1 app for 25 minutes"},
      {"example.com www.example.com",
       {"firefox.desktop", "org.example.Chat.desktop"},
       "2h",
       "Block 1 website and 2 apps for 2 hours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opening);
    make();
    model_->refresh();
    ASSERT_TRUE(service_.answer(noBlock()));
    model_->setWebsitesText(c.websites);
    for (const auto& id : c.applications) model_->setApplicationPicked(id, true);
    model_->setCustomDuration(c.length);
    model_->requestStart();
    ASSERT_EQ(model_->page(), Page::confirming);
    EXPECT_TRUE(model_->confirmationText().starts_with(c.opening + ", until "))
        << model_->confirmationText();
  }
}

TEST_F(BlockViewModelTest, AStartWithWebsitesSaysThatAnOpenFirefoxMustBeRestarted) {
  const std::string notice =
      "Firefox was already open: restart it to block these websites there too.";
  FocusCommitment appsOnly = *decodeCommitment(blockJson(kStart + 3600));
  appsOnly.domains.clear();
  struct Case {
    const char* name;
    bool firefoxOpen;
    std::string block;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"open", true, blockJson(kStart + 3600), notice},
           {"closed", false, blockJson(kStart + 3600), std::nullopt},
           {"noWebsites", true, encodeCommitment(appsOnly), std::nullopt},
       }) {
    make();
    firefoxOpen_ = c.firefoxOpen;
    planned();
    model_->requestStart();
    model_->confirmStart();
    ASSERT_TRUE(service_.answer(reply(c.block, std::nullopt))) << c.name;
    ASSERT_TRUE(model_->running()) << c.name;
    EXPECT_EQ(model_->running()->notice, c.expected) << c.name;
  }
}

// Not only once after a start: the running page of any window says it for as long as such a
// Firefox runs, and stops saying it within a few seconds of its restart.
TEST_F(BlockViewModelTest, TheRunningPageSaysItWhileSuchAFirefoxRuns) {
  const std::string notice =
      "Firefox was already open: restart it to block these websites there too.";
  make();
  firefoxOpen_ = true;
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 3600), std::nullopt)));
  ASSERT_TRUE(model_->running());
  EXPECT_EQ(model_->running()->notice, notice);
  for (int tick = 0; tick < 30; ++tick) model_->tick();
  EXPECT_EQ(model_->running()->notice, notice) << "said for as long as it runs";

  firefoxOpen_ = false;  // restarted: the new Firefox has read the policies
  changed(Change::page);
  for (int tick = 0; tick < 5; ++tick) model_->tick();
  EXPECT_FALSE(model_->running()->notice);
  EXPECT_TRUE(changed(Change::page)) << "the page is shown again without it";

  firefoxOpen_ = true;
  for (int tick = 0; tick < 5; ++tick) model_->tick();
  EXPECT_EQ(model_->running()->notice, notice);
}

TEST_F(BlockViewModelTest, StartSendsTheCommitmentAndShowsTheServicesBlock) {
  planned();
  model_->setApplicationPicked("org.example.Chat.desktop", true);
  model_->setWebsitesText("https://www.News.Example.org/today, example.com");
  model_->requestStart();
  now_ += 30;  // time spent reading the confirmation counts
  model_->confirmStart();
  EXPECT_EQ(model_->page(), Page::starting);
  ASSERT_EQ(service_.held.size(), 1u);
  ASSERT_TRUE(service_.held[0].commitmentJson);
  const auto sent = decodeCommitment(*service_.held[0].commitmentJson);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  // The end is worked out when the start is confirmed, not when the confirmation opens: 30 seconds
  // of reading move it to kStart + 3630.
  EXPECT_EQ(sent->until, kStart + 30 + 3600);
  EXPECT_EQ(sent->domains, (std::vector<std::string>{"example.com", "news.example.org"}));
  EXPECT_EQ(sent->applications,
            (std::vector{FocusApplication{"org.example.Chat.desktop", "Chat",
                                          "/usr/share/applications/org.example.Chat.desktop"}}));

  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 7200), std::nullopt)));
  EXPECT_EQ(model_->page(), Page::running);
  // The service's block, not the one the window asked for.
  EXPECT_EQ(model_->running()->timeLeftText, "2 hours left");
  EXPECT_FALSE(model_->running()->message);
}

TEST_F(BlockViewModelTest, StartAnswers) {
  struct Case {
    const char* what;
    Result<wire::PairReply> answer;
    Page page;
    std::optional<std::string> refusal;
    Trouble trouble;
    std::optional<std::string> runningMessage;
  };
  const std::string already = "Tarnlock is already running on this Mac until 3:45\u202FPM.";
  const std::string partial = "A system network rule couldn't be applied (pfctl exited 1).";
  // What a message means depends on what comes with it: without a block it refuses the start, and
  // with one it is shown beside the running block. A reply with neither doesn't say why nothing
  // started, so it is a trouble and not a refusal.
  const std::vector<Case> cases{
      {"refused", reply(std::nullopt, already), Page::planning, already, Trouble::none,
       std::nullopt},
      {"started, but not cleanly", reply(blockJson(kStart + 3600), partial), Page::running,
       std::nullopt, Trouble::none, partial},
      {"no answer", fail(client::clientError(client::ClientFailure::busy, "busy")), Page::planning,
       std::nullopt, Trouble::busy, std::nullopt},
      {"an empty answer", noBlock(), Page::planning, std::nullopt, Trouble::other, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    planned();
    model_->requestStart();
    model_->confirmStart();
    // Clearing the record here leaves only what the answer itself reports. Changes from planning
    // and confirming could otherwise count too.
    changes_ = 0;
    ASSERT_TRUE(service_.answer(c.answer));
    EXPECT_EQ(model_->page(), c.page);
    EXPECT_EQ(model_->startRefusal(), c.refusal);
    EXPECT_EQ(changed(Change::startRefusal), c.refusal.has_value());
    EXPECT_EQ(model_->trouble(), c.trouble);
    if (c.page == Page::running) {
      EXPECT_EQ(model_->running()->message, c.runningMessage);
    }
  }
  // A refusal stays until the next start.
  make();
  planned();
  model_->requestStart();
  model_->confirmStart();
  ASSERT_TRUE(service_.answer(reply(std::nullopt, already)));
  // A refused start is followed by a status request, which this answers. Its reply without a block
  // must not wipe out the refusal; the next start does.
  ASSERT_TRUE(service_.answer(noBlock()));
  EXPECT_EQ(model_->startRefusal(), already);
  model_->requestStart();
  model_->confirmStart();
  EXPECT_FALSE(model_->startRefusal());
}

// A start without an answer in time may have gone through: the window says so and asks.
TEST_F(BlockViewModelTest, AStartWithoutAnswerAsksWhetherItStarted) {
  planned();
  model_->requestStart();
  model_->confirmStart();
  ASSERT_TRUE(service_.answer(fail(client::clientError(client::ClientFailure::timedOut, "late"))));
  EXPECT_EQ(model_->page(), Page::planning);
  EXPECT_EQ(model_->trouble(), Trouble::noAnswer);
  EXPECT_NE(model_->troubleText().find("The block may still have started"), std::string::npos)
      << model_->troubleText();
  ASSERT_EQ(service_.held.size(), 1u);
  EXPECT_FALSE(service_.held[0].commitmentJson);
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 600), std::nullopt)));
  EXPECT_EQ(model_->page(), Page::running);
  EXPECT_EQ(model_->trouble(), Trouble::none);
}

// The block that kept this one from starting is shown, once the service says it is ours.
TEST_F(BlockViewModelTest, ARefusalIsFollowedByTheServicesState) {
  planned();
  model_->requestStart();
  model_->confirmStart();
  ASSERT_TRUE(
      service_.answer(reply(std::nullopt, "Tarnlock is already running on this Mac until 9:00.")));
  ASSERT_EQ(service_.held.size(), 1u);
  EXPECT_FALSE(service_.held[0].commitmentJson);
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 600), std::nullopt)));
  EXPECT_EQ(model_->page(), Page::running);
}

TEST_F(BlockViewModelTest, CountsDownAndAsksAgainAtTheDeadline) {
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 90), std::nullopt)));
  changes_ = 0;
  now_ += 1;
  model_->tick();
  EXPECT_TRUE(changed(Change::countdown));
  EXPECT_FALSE(changed(Change::page));
  EXPECT_EQ(model_->running()->timeLeftText, "2 minutes left");  // 89 s
  now_ += 60;
  model_->tick();
  // Minutes are rounded up, so 89 seconds read as 2 minutes. Below a minute, seconds are shown: 90
  // - 61 = 29.
  EXPECT_EQ(model_->running()->timeLeftText, "29 seconds left");
  EXPECT_TRUE(service_.held.empty());

  now_ = kStart + 90;
  // The first tick at the deadline sends a status request. While that one is held, the second tick
  // must not add another.
  model_->tick();
  model_->tick();  // one question at a time
  ASSERT_EQ(service_.held.size(), 1u);
  // The clean-up failed for now: the block is still shown, with the service's message.
  const std::string retrying =
      "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";
  changes_ = 0;
  // The deadline alone doesn't end the block; the service's reply does. As long as it still
  // reports the block, the page stays on running and ended_ stays empty.
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 90), retrying)));
  EXPECT_EQ(model_->page(), Page::running);
  EXPECT_TRUE(changed(Change::page));  // the message is new: the page is read again
  EXPECT_EQ(model_->running()->message, retrying);
  EXPECT_TRUE(ended_.empty());

  now_ += 1;
  model_->tick();
  ASSERT_TRUE(service_.answer(noBlock()));
  EXPECT_EQ(model_->page(), Page::planning);
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_NE(ended_[0].find("over"), std::string::npos);
  for (int second = 0; second < 5; ++second) model_->tick();
  model_->refresh();
  ASSERT_TRUE(service_.answer(noBlock()));
  EXPECT_EQ(ended_.size(), 1u);
}

TEST_F(BlockViewModelTest, ABlockGoneWhenTheWindowAsksIsOverToo) {
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 600), std::nullopt)));
  model_->refresh();  // shown again
  // The block was seen with 600 seconds to go, yet this reply no longer holds it. That counts as
  // its end, even though the page goes to another user's block and not to planning.
  ASSERT_TRUE(service_.answer(reply(std::nullopt, kOtherUser)));
  EXPECT_EQ(model_->page(), Page::otherUser);
  EXPECT_EQ(ended_.size(), 1u);
}

// Another user's block, or a service that cannot be used, is asked about again from time to
// time, so the window follows without being reopened.
TEST_F(BlockViewModelTest, AsksAgainWhileItCannotPlan) {
  model_->refresh();
  ASSERT_TRUE(service_.answer(reply(std::nullopt, kOtherUser)));
  // The model asks again on the tenth tick, so nine send nothing.
  for (int second = 0; second < 9; ++second) model_->tick();
  EXPECT_TRUE(service_.held.empty());
  model_->tick();
  ASSERT_EQ(service_.held.size(), 1u);
  ASSERT_TRUE(service_.answer(fail(client::clientError(client::ClientFailure::unreachable, "x"))));
  // A failed request tells nothing new about whose block is running, so the page stays as it was
  // and the asking goes on.
  EXPECT_EQ(model_->page(), Page::otherUser);
  for (int second = 0; second < 10; ++second) model_->tick();
  ASSERT_TRUE(service_.answer(noBlock()));
  EXPECT_EQ(model_->page(), Page::planning);
  EXPECT_EQ(model_->trouble(), Trouble::none);
  EXPECT_TRUE(ended_.empty());  // the window never saw a block of this user
  // On the planning page with no trouble there is nothing to wait for, so thirty ticks send
  // nothing.
  for (int second = 0; second < 30; ++second) model_->tick();
  EXPECT_TRUE(service_.held.empty());
}

TEST_F(BlockViewModelTest, AnswersAfterTheWindowIsGoneAreDropped) {
  model_->refresh();
  // The held request outlives the model. Its callback still runs when answered, so it must not
  // touch the destroyed model.
  model_.reset();
  EXPECT_TRUE(service_.answer(noBlock()));
}

TEST_F(BlockViewModelTest, AStatusAnsweredAfterTheStartDoesNotHideTheBlock) {
  planned();
  model_->refresh();
  model_->requestStart();
  model_->confirmStart();
  // The start is answered first; the older status then tells nothing new.
  auto status = std::move(service_.held.front());
  service_.held.pop_front();
  ASSERT_TRUE(service_.answer(reply(blockJson(kStart + 3600), std::nullopt)));
  // Taken at face value, this late reply would look like the end of the block: the page would go
  // back to planning and an end would be reported.
  status.done(noBlock());
  EXPECT_EQ(model_->page(), Page::running);
  EXPECT_TRUE(ended_.empty());
}

}  // namespace
}  // namespace kolvex::app
