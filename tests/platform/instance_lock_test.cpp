#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace qz::platform {
namespace {

using test::TempFolder;

// A second open of the file is refused as a second process's would be: flock locks belong to
// each open file, and Windows refuses a second writer by the first one's sharing.
TEST(InstanceLock, OneHolderAtATimeAndTheOthersLearnWhichProcess) {
  TempFolder program;
  const std::string path = test::u8(program / "data" / "watch.lock");  // its folder is made
  InstanceLock first = InstanceLock::try_hold(path);
  ASSERT_TRUE(first.held());

  const InstanceLock second = InstanceLock::try_hold(path);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.holder(), current_process_id());

  first.release();
  const InstanceLock third = InstanceLock::try_hold(path);
  EXPECT_TRUE(third.held());
}

TEST(InstanceLock, AFileLeftByACopyThatDiedBlocksNothing) {
  TempFolder program;
  const std::string path = test::u8(program / "watch.lock");
  ASSERT_TRUE(write_file(path, "999999\n"));  // the process id a crashed copy wrote
  const InstanceLock lock = InstanceLock::try_hold(path);
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(InstanceLock::try_hold(path).holder(), current_process_id());  // no longer the dead one's
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsNoLockAndNoHolder) {
  TempFolder program;
  const std::string path = test::u8(program / "watch.lock");
  ASSERT_TRUE(make_directories(path));  // a folder where the file should be
  const InstanceLock lock = InstanceLock::try_hold(path);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.holder(), 0);
}

}  // namespace
}  // namespace qz::platform
