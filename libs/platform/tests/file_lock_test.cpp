/*
 * Checks that lock_file lets one holder in at a time, even between two threads of one process, and
 * that a failure carries the system's error code.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using testing_support::ScratchDir;

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  ScratchDir dir;
  const std::string path = dir / "desktop.json.lock";
  auto first = lock_file(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(file_system().get().metadata(path));  // made when missing

  std::atomic<bool> second_held{false};
  std::thread other([&] {
    auto second = lock_file(path);
    EXPECT_TRUE(second) << second.error().text();
    second_held = true;
  });
  // Gives the other thread time to get in, which it would if nothing held it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_held);
  // Must come before the join, which would otherwise wait for a thread that waits for this lock.
  first->reset();
  other.join();
  EXPECT_TRUE(second_held);
}

TEST(FileLock, FailsWhereAFolderStands) {
  ScratchDir dir;
  auto lock = lock_file(dir.path());
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().os_code) << lock.error().text();
}

}  // namespace
}  // namespace platform
