// The package's removal script learns the recorded block's deadline from block-end; whatever
// layout a valid state file has, the deadline must come out, rounded up to whole Unix seconds.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "support/SignedPeers.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

// One row of the table below. GoogleTest finds PrintTo through the argument's type and prints the
// row's name in place of its raw bytes.
struct StateCase {
  // Also becomes part of the generated test name, so it must be unique in the table and hold no
  // spaces or punctuation.
  const char* name;
  const char* text;
  int status;
  std::string output;  // all of standard output, or a part of standard error on failure
  friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }
};

class BlockEnd : public testing::TestWithParam<StateCase> {};

TEST_P(BlockEnd, PrintsTheDeadlineOrSaysWhyNot) {
  test::TempDir directory;
  const auto path = directory / "state.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program reads it.
  std::ofstream(path) << GetParam().text;
  // Standard error is captured just for the failing rows, so a successful row can compare standard
  // output exactly.
  const auto run = test::runProgram(test::builtProgram("tools/blockend/block-end"), {path.string()},
                                    {.withStandardError = GetParam().status != 0});
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  if (GetParam().status == 0) {
    EXPECT_EQ(run.output, GetParam().output + "\n");
  } else {
    // A failing row fixes a telling part of the message and leaves the rest of the wording open.
    EXPECT_NE(run.output.find(GetParam().output), std::string::npos) << run.output;
  }
}

// The argument must be a string literal, since it is joined to its neighbours at compile time. The
// number thus reaches the file exactly as spelled: "1e2" gives "until":1e2.
#define KVX_COMMITMENT(until)                                                            \
  "{\"applications\":[],\"domains\":[\"example.com\"],\"id\":\"6F9619FF-8B86-D011-B42D-" \
  "00C04FC964FF\",\"until\":" until "}"

// Expected outputs are the deadline plus 978307200, the Unix time at the start of 2001 in UTC,
// rounded up: 100.25 gives 978307300.25 and so 978307301, while 1e2 is whole and stays 978307300.
// 1e300 is a valid JSON number but no usable time.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockEnd,
    testing::Values(
        // As the service writes it.
        StateCase{"Compact",
                  "{\"addresses\":[],\"boot\":5,\"commitment\":" KVX_COMMITMENT(
                      "100.25") ",\"owner\":1000}",
                  0, "978307301"},
        StateCase{"SpacesAndLines",
                  "{\n  \"addresses\" : [ ],\n  \"boot\" : 5,\n  \"commitment\" : {\n"
                  "    \"until\" : 100.75 ,\n    \"id\" : \"6F9619FF-8B86-D011-B42D-00C04FC964FF\","
                  "\n    \"domains\" : [ \"example.com\" ],\n    \"applications\" : [ ]\n  },\n"
                  "  \"owner\" : 1000\n}\n",
                  0, "978307301"},
        StateCase{
            "WholeSecondStays",
            "{\"addresses\":[],\"boot\":5,\"commitment\":" KVX_COMMITMENT("1e2") ",\"owner\":1000}",
            0, "978307300"},
        StateCase{"JustAfterAWholeSecond",
                  "{\"addresses\":[],\"boot\":5,\"commitment\":" KVX_COMMITMENT(
                      "100.001") ",\"owner\":1000}",
                  0, "978307301"},
        StateCase{"NotJson", "{\"commitment\": {\"until\": 1", 1, "block-end: "},
        StateCase{"NoDeadline",
                  "{\"addresses\":[],\"boot\":5,\"owner\":1000,\"commitment\":{\"applications\":[],"
                  "\"domains\":[],\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\"}}",
                  1, "\"until\""},
        StateCase{"DeadlineNotATime",
                  "{\"addresses\":[],\"boot\":5,\"commitment\":" KVX_COMMITMENT(
                      "1e300") ",\"owner\":1000}",
                  1, "not a point in time"}),
    [](const auto& info) { return info.param.name; });

TEST(BlockEndProgram, MissingFileIsAFailure) {
  // Nothing is written to this directory, so the path passed below does not exist.
  test::TempDir directory;
  const auto run =
      test::runProgram(test::builtProgram("tools/blockend/block-end"),
                       {(directory / "state.json").string()}, {.withStandardError = true});
  // The status is the same as for unusable content; the message is what tells the two apart.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("No such file"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kolvex
