#include "service/FileChangeBatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kolvex {
namespace {

// Reports that come while a look waits on the queue join it: one work item, each path once.
TEST(FileChangeBatchTest, ABurstOfReportsCostsOneLookAtEachFile) {
  std::vector<std::function<void()>> queue;
  std::vector<std::filesystem::path> looked;
  FileChangeBatch batch({
      .post = [&](std::function<void()> work) { queue.push_back(std::move(work)); },
      .changed = [&](const std::filesystem::path& path) { looked.push_back(path); },
  });
  for (int i = 0; i < 5; ++i) batch.changed("/etc/hosts");
  batch.changed("/etc/other");
  ASSERT_EQ(queue.size(), 1u);
  queue.front()();
  EXPECT_EQ(looked, (std::vector<std::filesystem::path>{"/etc/hosts", "/etc/other"}));

  batch.changed("/etc/hosts");  // after the look: a new one
  ASSERT_EQ(queue.size(), 2u);
  queue.back()();
  EXPECT_EQ(looked.size(), 3u);
}

}  // namespace
}  // namespace kolvex
