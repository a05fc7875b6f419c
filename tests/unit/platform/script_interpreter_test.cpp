// Where the install script's interpreter is taken from: only a fixed, absolute place.
#include "platform/script_interpreter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

TEST(ScriptInterpreter, IsWindowsPowerShellInTheSystemFolder) {
  const auto program = script_interpreter();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  EXPECT_EQ(program->filename(), "powershell.exe");
  EXPECT_EQ(program->parent_path().filename(), "v1.0");
  EXPECT_EQ(program->parent_path().parent_path().filename(), "WindowsPowerShell");
}

#else

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH"))
      previous_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (previous_)
      ::setenv("PATH", previous_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> previous_;
};

class ScriptInterpreter : public ::testing::Test {
 protected:
  ScriptInterpreter() {
    root_ = fs::temp_directory_path() /
            ("velmora-interpreter-" + std::to_string(std::random_device()()));
    fs::create_directories(root_);
    previous_directory_ = fs::current_path();
    fs::current_path(root_);
  }
  ~ScriptInterpreter() override {
    fs::current_path(previous_directory_);
    fs::remove_all(root_);
  }

  fs::path place_pwsh(const std::string& folder, bool executable = true) {
    fs::create_directories(root_ / folder);
    const fs::path program = root_ / folder / "pwsh";
    std::ofstream(program) << "#!/bin/sh\n";
    if (executable)
      fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    return program;
  }

  fs::path root_;
  fs::path previous_directory_;
};

TEST_F(ScriptInterpreter, IsTheFirstExecutablePwshInAnAbsoluteFolderOfPath) {
  place_pwsh("relative");  // as the working folder would resolve it: never taken
  place_pwsh("not-executable", false);
  const fs::path wanted = place_pwsh("second");
  place_pwsh("third");
  const ScopedPath path(":relative:" + (root_ / "empty").string() + ":" +
                        (root_ / "not-executable").string() + ":" + (root_ / "second").string() +
                        ":" + (root_ / "third").string());
  const auto program = script_interpreter();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, wanted);
}

TEST_F(ScriptInterpreter, WithoutOneSaysWhatIsNeeded) {
  place_pwsh("relative");
  for (const std::string& path :
       {std::string(""), std::string("relative:."), (root_ / "none").string()}) {
    SCOPED_TRACE(path);
    const ScopedPath scoped(path);
    const auto program = script_interpreter();
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(),
              "PowerShell 7 (pwsh) is needed to install the client on this computer.");
  }
}

#endif

}  // namespace
}  // namespace platform
