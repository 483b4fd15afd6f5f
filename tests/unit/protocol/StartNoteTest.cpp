#include "protocol/StartNote.hpp"

#include <gtest/gtest.h>

#include "protocol/OtherUserMessage.hpp"

namespace kolvex {
namespace {

TEST(StartNoteTest, TheNoteOfACleanStartIsToldFromAProblem) {
  const std::string one = fileAloneNote({"Chat Alpha"});
  EXPECT_EQ(
      one,
      "Only the installed copy of \u201CChat Alpha\u201D is kept closed: other apps share its "
      "program.");
  const std::string two = fileAloneNote({"Alpha", "Bundle"});
  EXPECT_EQ(two,
            "Only the installed copies of \u201CAlpha\u201D, \u201CBundle\u201D are kept closed: "
            "other apps share their programs.");
  EXPECT_TRUE(isFileAloneNote(one));
  EXPECT_TRUE(isFileAloneNote(two));
  for (const std::string& problem :
       {std::string("A partial block needs cleanup. Keep Kolvex's background helper enabled until "
                    "its deadline."),
        otherUserMessage("this computer"), one + "\nA partial block needs cleanup.",
        std::string("Only the installed")}) {
    EXPECT_FALSE(isFileAloneNote(problem)) << problem;
  }
}

}  // namespace
}  // namespace kolvex
