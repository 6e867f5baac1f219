/*
 * Checks how launch_elevated turns its texts into one UTF-16 shell call and the shell's answer
 * into a bool. A recording shell stands in for the real one, so no program starts and each test
 * can read back the calls or choose the answer.
 */
#include "platform/elevated_launch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

struct ShellCall {
  std::u16string verb, file, parameters, directory;
  int show;
};

class RecordingShell final : public Shell {
 public:
  // Above 32, so a launch succeeds unless a test sets another answer.
  intptr_t answer = 42;
  std::vector<ShellCall> calls;

  intptr_t shell_execute(const std::u16string& verb, const std::u16string& file,
                         const std::u16string& parameters, const std::u16string& directory,
                         int show) override {
    calls.push_back({verb, file, parameters, directory, show});
    return answer;
  }
};

class InstalledShell : public ::testing::Test {
 protected:
  void SetUp() override { shell().install(&fake_); }
  // The pointer is taken out before fake_ goes away with the fixture.
  void TearDown() override { shell().install(nullptr); }
  RecordingShell fake_;
};

TEST_F(InstalledShell, AsksForTheRunasVerbShown) {
  ASSERT_TRUE(launch_elevated("C:\\Tools\\ünï.exe", std::string("--x \"a b\""), "C:\\Tools"));
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].verb, u"runas");
  EXPECT_EQ(fake_.calls[0].file, u"C:\\Tools\\ünï.exe");
  EXPECT_EQ(fake_.calls[0].parameters, u"--x \"a b\"");
  EXPECT_EQ(fake_.calls[0].directory, u"C:\\Tools");
  EXPECT_EQ(fake_.calls[0].show, 5);

  // Absent parameters are the empty text.
  ASSERT_TRUE(launch_elevated("a.exe", std::nullopt, ""));
  EXPECT_EQ(fake_.calls[1].parameters, u"");
}

TEST_F(InstalledShell, AnswersAbove32AreSuccess) {
  // 32 is the last answer that means failure and 33 the first that means success.
  for (intptr_t answer : {0, 2, 5, 31, 32, 33, 42}) {
    fake_.answer = answer;
    EXPECT_EQ(launch_elevated("a.exe", std::nullopt, "."), answer > 32) << answer;
  }
}

TEST_F(InstalledShell, RefusesTextsWithANulWithoutLaunching) {
  using namespace std::string_literals;
  // The s suffix keeps the text behind the NUL in the string; a C string would end there, and the
  // shell would be given C:\safe.exe, a different file from the one named.
  EXPECT_FALSE(launch_elevated("C:\\safe.exe\0 evil"s, std::nullopt, "."));
  EXPECT_FALSE(launch_elevated("a.exe", "x\0y"s, "."));
  EXPECT_FALSE(launch_elevated("a.exe", std::nullopt, "C:\\\0D:\\"s));
  EXPECT_TRUE(fake_.calls.empty());
}

}  // namespace
}  // namespace platform
