// Saved blocklists and imported websites, as the window sees them.

#include <gtest/gtest.h>

#include "app/BlockViewModel.hpp"
#include "support/ViewModelFixture.hpp"

namespace kolvex::app {
namespace {

// Keeps plans as named blocklists in store_ and brings them back into the current plan. A test
// fills in websites and applications, saves them under a name, then reads the result through the
// model or straight from store_. Calling make() puts a new model in place of the old one, so the
// lists it still shows must have come from storage. The calls return no errors: their failures
// gather as sentences in blocklistProblems(), which dismissBlocklistProblems() empties.
class BlockViewModelBlocklistsTest : public test::ViewModelFixture {};

TEST_F(BlockViewModelBlocklistsTest, SaveAndLoadBringBackWebsitesAndApplications) {
  model_->setWebsitesText("example.com, Bad_Site");
  model_->setApplicationPicked("org.example.Chat.desktop", true);
  model_->saveBlocklist("Work/deep");
  EXPECT_EQ(model_->blocklistNames(), std::vector<std::string>{"Work/deep"});
  EXPECT_TRUE(changed(Change::blocklists));

  make();  // opened again
  EXPECT_EQ(model_->blocklistNames(), std::vector<std::string>{"Work/deep"});
  model_->loadBlocklist("Work/deep");
  // Entries come back one per line, so the comma typed between them is gone. Bad_Site is saved and
  // loaded like the other entry and is refused again afterwards.
  EXPECT_EQ(model_->websitesText(), "example.com\nBad_Site");
  EXPECT_TRUE(model_->websites()[1].refusal);
  ASSERT_EQ(model_->pickedApplications().size(), 1u);
  EXPECT_EQ(model_->pickedApplications()[0].id, "org.example.Chat.desktop");
  EXPECT_TRUE(changed(Change::websites));
  EXPECT_TRUE(changed(Change::applications));
  EXPECT_TRUE(model_->blocklistProblems().empty());
}

TEST_F(BlockViewModelBlocklistsTest, ApplicationsThatCannotBePickedAreReported) {
  // The list goes into the store directly because the model doesn't pick a protected or
  // uninstalled application, so saveBlocklist() could not produce these entries.
  ASSERT_TRUE(store_.save(client::SavedBlocklist{
      "Old",
      {},
      {FocusApplication{"gone.desktop", "Gone", "/usr/share/applications/gone.desktop"},
       FocusApplication{"org.gnome.Terminal", "Terminal",
                        "/usr/share/applications/org.gnome.Terminal.desktop"},
       FocusApplication{"firefox.desktop", "Firefox",
                        "/usr/share/applications/firefox.desktop"}}}));
  make();
  model_->loadBlocklist("Old");
  ASSERT_EQ(model_->pickedApplications().size(), 1u);
  EXPECT_EQ(model_->pickedApplications()[0].name, "Firefox");
  EXPECT_EQ(model_->blocklistProblems(),
            (std::vector<std::string>{
                "\u201CGone\u201D of the blocklist \u201COld\u201D isn't installed, so it was "
                "left out.",
                "\u201CTerminal\u201D can't be blocked. Kolvex and essential system controls stay "
                "available."}));
  model_->dismissBlocklistProblems();
  EXPECT_TRUE(model_->blocklistProblems().empty());
}

TEST_F(BlockViewModelBlocklistsTest, RenameDeleteAndTheirRefusals) {
  model_->setWebsitesText("example.com");
  model_->saveBlocklist("A");
  model_->saveBlocklist("B");
  model_->renameBlocklist("A", "C");
  EXPECT_EQ(model_->blocklistNames(), (std::vector<std::string>{"B", "C"}));
  model_->renameBlocklist("B", "C");
  model_->deleteBlocklist("B");
  model_->deleteBlocklist("Nope");
  model_->loadBlocklist("Nope");
  model_->saveBlocklist("");
  EXPECT_EQ(model_->blocklistNames(), std::vector<std::string>{"C"});
  // Each refusal adds its own sentence in call order. The successful delete of B in between clears
  // nothing, and one sentence appears twice because two calls asked for Nope.
  EXPECT_EQ(
      model_->blocklistProblems(),
      (std::vector<std::string>{
          "A blocklist named \u201CC\u201D already exists. Choose another name.",
          "There is no saved blocklist named \u201CNope\u201D.",
          "There is no saved blocklist named \u201CNope\u201D.", "Give the blocklist a name."}));
}

TEST_F(BlockViewModelBlocklistsTest, RowsSayWhatALoadBrings) {
  struct Case {
    const char* name;
    const char* websites;
    std::vector<std::string> applications;
    const char* summary;
  };
  // The rows are compared in the order of this table, so a new case has to go where the model will
  // list it. Refused entries count too: "a.example, Bad_Site" gives 2 websites. A list with
  // nothing in it can be saved, unlike one without a name.
  const std::vector<Case> cases{
      {"Apps", "", {"firefox.desktop", "org.example.Chat.desktop"}, "2 apps"},
      {"Both", "a.example b.example c.example", {"firefox.desktop"}, "3 websites, 1 app"},
      {"Empty", "", {}, "Empty"},
      {"One", "a.example, Bad_Site", {}, "2 websites"},
  };
  for (const auto& c : cases) {
    model_->setWebsitesText(c.websites);
    // One model serves all the cases, and setting the websites leaves the picks alone. Without
    // this loop Both would still have Chat picked from Apps, and its summary would say 2 apps.
    for (const auto& choice : model_->visibleApplications()) {
      model_->setApplicationPicked(choice.entry.id, false);
    }
    for (const auto& id : c.applications) model_->setApplicationPicked(id, true);
    model_->saveBlocklist(c.name);
  }
  std::vector<BlocklistRow> expected;
  for (const auto& c : cases) expected.push_back({c.name, c.summary});
  EXPECT_EQ(model_->blocklists(), expected);
}

TEST_F(BlockViewModelBlocklistsTest, ASaveUnderATakenNameIsKnownBeforehand) {
  model_->setWebsitesText("example.com");
  EXPECT_FALSE(model_->hasBlocklist("Focus"));
  model_->saveBlocklist("Focus");
  EXPECT_TRUE(model_->hasBlocklist("Focus"));
  // Names are compared exactly: another case or a trailing space makes another name, so neither
  // counts as taken.
  EXPECT_FALSE(model_->hasBlocklist("focus"));
  EXPECT_FALSE(model_->hasBlocklist("Focus "));
}

TEST_F(BlockViewModelBlocklistsTest, DeleteCanBeUndone) {
  model_->setWebsitesText("example.com");
  model_->setApplicationPicked("firefox.desktop", true);
  model_->saveBlocklist("Focus");
  const auto before = store_.load().lists;
  model_->deleteBlocklist("Focus");
  EXPECT_TRUE(model_->blocklists().empty());
  EXPECT_EQ(model_->deletedBlocklist(), "Focus");
  model_->undoDeleteBlocklist();
  EXPECT_EQ(store_.load().lists, before);
  EXPECT_EQ(model_->blocklistNames(), std::vector<std::string>{"Focus"});
  // Undo uses up the remembered deletion, so the second undo below changes nothing and reports no
  // problem.
  EXPECT_FALSE(model_->deletedBlocklist());
  model_->undoDeleteBlocklist();  // nothing more to bring back
  EXPECT_EQ(store_.load().lists, before);
  EXPECT_TRUE(model_->blocklistProblems().empty());

  // A failed delete leaves nothing to undo.
  model_->deleteBlocklist("Nope");
  EXPECT_FALSE(model_->deletedBlocklist());
}

TEST_F(BlockViewModelBlocklistsTest, UndoKeepsAListSavedUnderTheNameSince) {
  model_->setWebsitesText("example.com");
  model_->saveBlocklist("Focus");
  model_->deleteBlocklist("Focus");
  model_->setWebsitesText("news.example.org");
  model_->saveBlocklist("Focus");
  // The name now belongs to a newer list with other websites. The undo leaves that list as it is
  // and reports why the deleted one stays gone.
  model_->undoDeleteBlocklist();
  ASSERT_EQ(store_.load().lists.size(), 1u);
  EXPECT_EQ(store_.load().lists[0].websites, std::vector<std::string>{"news.example.org"});
  EXPECT_EQ(model_->blocklistProblems(),
            std::vector<std::string>{"A blocklist named \u201CFocus\u201D was saved since, so the "
                                     "deleted one was not brought back."});
  model_->dismissBlocklistProblems();
  EXPECT_TRUE(model_->blocklistProblems().empty());
}

TEST_F(BlockViewModelBlocklistsTest, ADamagedFileIsReportedWhenTheWindowOpens) {
  // A lone brace is not complete JSON. The file has to exist before make(), since the report is
  // expected from opening the model, without any load call.
  test::writeFile(directory_ / "kolvex" / "Broken.json", "{");
  make();
  ASSERT_EQ(model_->blocklistProblems().size(), 1u);
  EXPECT_NE(model_->blocklistProblems()[0].find("Broken.json.damaged"), std::string::npos);
  EXPECT_TRUE(model_->blocklistNames().empty());
}

TEST_F(BlockViewModelBlocklistsTest, ImportAppendsTheFilesWebsites) {
  test::writeFile(directory_ / "sites.txt", "news.example.org, Bad_Site\n");
  model_->setWebsitesText("example.com");
  model_->importWebsites(directory_ / "sites.txt");
  // The file's text is added unchanged after a line break, with its comma and final newline. The
  // entries are then example.com, news.example.org and Bad_Site, so the refused one is at index 2.
  EXPECT_EQ(model_->websitesText(), "example.com\nnews.example.org, Bad_Site\n");
  ASSERT_EQ(model_->websites().size(), 3u);
  EXPECT_TRUE(model_->websites()[2].refusal);
  model_->importWebsites(directory_.path());
  ASSERT_EQ(model_->blocklistProblems().size(), 1u);
  EXPECT_NE(model_->blocklistProblems()[0].find("is not a file"), std::string::npos);
  EXPECT_EQ(model_->websites().size(), 3u);
}

}  // namespace
}  // namespace kolvex::app
