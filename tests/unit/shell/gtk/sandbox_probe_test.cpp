// The sandbox probe runs bubblewrap found in an absolute folder of PATH only: a `bwrap` planted
// in the working folder is never run, whatever form of PATH names that folder.
#include "src/shell/gtk/sandbox_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velmora::gtk {
namespace {

namespace fs = std::filesystem;

// A working folder holding a `bwrap` that leaves a mark when run; PATH and the working folder
// are put back afterwards.
class PlantedBubblewrap : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmora-planted-bwrap-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    mark_ = folder_ / "ran";
    const fs::path program = folder_ / "bwrap";
    std::ofstream(program) << "#!/bin/sh\necho ran > '" << mark_.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    if (const char* path = std::getenv("PATH"))
      saved_path_ = path;
    saved_folder_ = fs::current_path();
    fs::current_path(folder_);
  }

  void TearDown() override {
    fs::current_path(saved_folder_);
    if (saved_path_)
      ::setenv("PATH", saved_path_->c_str(), 1);
    else
      ::unsetenv("PATH");
    fs::remove_all(folder_);
  }

  // Whether the planted program ran while a probe made under `path` was asked for its answer.
  bool planted_ran_with(const std::string& path) {
    fs::remove(mark_);
    ::setenv("PATH", path.c_str(), 1);
    SandboxProbe probe;
    (void)probe.available();
    return fs::exists(mark_);
  }

  fs::path folder_;
  fs::path mark_;
  std::optional<std::string> saved_path_;
  fs::path saved_folder_;
};

TEST_F(PlantedBubblewrap, IsNotRunFromTheWorkingFolder) {
  for (const std::string path :
       {":/usr/bin", ".:", "/nonexistent:", "/nonexistent::/usr/bin", ".", "", "./:/usr/bin"}) {
    EXPECT_FALSE(planted_ran_with(path)) << "PATH=" << path;
  }
  // The same program named by an absolute folder is run: the mark shows a run.
  EXPECT_TRUE(planted_ran_with(folder_.string()));
}

}  // namespace
}  // namespace velmora::gtk
