// Finding the runtime: the stand-in is placed at each place the vendor's loader looks, with a
// decoy at every later place, and must be the one found and started; with every place empty
// there is no runtime; a folder chosen by policy or variable is used as it is or is the
// error; an old runtime is refused; and a WebView2Loader.dll beside the program is never
// loaded. Of the loader's other settings, the channel preference and the browser data policy
// are honoured, and the variables that would steer the browser never reach the runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "src/shell/webview2/com_callback.h"
#include "src/shell/webview2/runtime_loader.h"
#include "tests/support/child_role.h"
#include "tests/webview2/standin_client.h"

namespace velmora::webview2 {
namespace {

namespace fs = std::filesystem;
using webview2_test::clear_runtime_registrations;
using webview2_test::kFolderVariable;
using webview2_test::kPolicyKey;
using webview2_test::RuntimeRegistration;
using webview2_test::set_registry_text;

constexpr const wchar_t* kProgram = L"velmora-gui.exe";

std::wstring client_state(const wchar_t* app_id) {
  return std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + app_id;
}
const std::wstring kStable = client_state(L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
const std::wstring kBeta = client_state(L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}");
const std::wstring kDev = client_state(L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}");
const std::wstring kCanary = client_state(L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}");

// Names `folder` at one place; the registry's entries stay until the fixture clears them.
struct Place {
  const char* name;
  std::function<void(const fs::path& folder)> put;
  RuntimeSource source;
  const char* channel;
};

std::vector<Place> places_in_order() {
  auto policy = [](HKEY root, const wchar_t* value_name) {
    return [root, value_name](const fs::path& folder) {
      set_registry_text(root, kPolicyKey, 0, value_name, folder.native(), REG_SZ);
    };
  };
  auto registered = [](HKEY root, std::wstring key) {
    return [root, key](const fs::path& folder) {
      set_registry_text(root, key.c_str(), KEY_WOW64_32KEY, L"EBWebView", folder.native(), REG_SZ);
    };
  };
  using enum RuntimeSource;
  return {
      {"machine policy for the program", policy(HKEY_LOCAL_MACHINE, kProgram), kMachinePolicy, ""},
      {"machine policy for every program", policy(HKEY_LOCAL_MACHINE, L"*"), kMachinePolicy, ""},
      {"user policy for the program", policy(HKEY_CURRENT_USER, kProgram), kUserPolicy, ""},
      {"user policy for every program", policy(HKEY_CURRENT_USER, L"*"), kUserPolicy, ""},
      {"folder variable",
       [](const fs::path& folder) { SetEnvironmentVariableW(kFolderVariable, folder.c_str()); },
       kEnvironment, ""},
      {"stable, machine-wide", registered(HKEY_LOCAL_MACHINE, kStable), kRegistered, "stable"},
      {"stable, the user's", registered(HKEY_CURRENT_USER, kStable), kRegistered, "stable"},
      {"Beta, machine-wide", registered(HKEY_LOCAL_MACHINE, kBeta), kRegistered, "Beta"},
      {"Beta, the user's", registered(HKEY_CURRENT_USER, kBeta), kRegistered, "Beta"},
      {"Dev, machine-wide", registered(HKEY_LOCAL_MACHINE, kDev), kRegistered, "Dev"},
      {"Dev, the user's", registered(HKEY_CURRENT_USER, kDev), kRegistered, "Dev"},
      {"Canary, machine-wide", registered(HKEY_LOCAL_MACHINE, kCanary), kRegistered, "Canary"},
      {"Canary, the user's", registered(HKEY_CURRENT_USER, kCanary), kRegistered, "Canary"},
  };
}

// The environment's completion is not awaited here: which entry was called, with what, is
// what the stand-in records at once.
using Completed = ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                              HRESULT, ICoreWebView2Environment*>;

webview2_test::Json standin_snapshot() {
  return webview2_test::standin_call(webview2_test::standin_library(), {{"op", "snapshot"}});
}

// A program of ours started with the arguments the test chose: writes "started" with the entry
// the stand-in saw called, or "refused: " and the loader's error.
constexpr const char* kRoleStartRuntime = "webview2-loader-start-runtime";

std::optional<int> play_role(std::string_view role) {
  if (role != kRoleStartRuntime)
    return std::nullopt;
  auto completed = Completed::create([](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  auto started = start_environment_creation(kProgram, L"C:\\data", completed.get());
  if (!started) {
    test_support::write_raw(test_support::Stream::kOutput, "refused: " + started.error());
    return 0;
  }
  const std::string entry = standin_snapshot()["entry"].get<std::string>();
  test_support::write_raw(test_support::Stream::kOutput, "started " + entry);
  return 0;
}

const bool role_played = [] {
  test_support::play_child_role_if_asked(play_role);
  return true;
}();

class RuntimeLoader : public ::testing::Test {
 protected:
  void SetUp() override { clear_runtime_registrations(); }
  void TearDown() override {
    clear_runtime_registrations();
    webview2_test::standin_call(webview2_test::standin_library(), {{"op", "reset"}});
  }

  const fs::path standin_ = webview2_test::standin_folder();
  // A runtime that would be usable by its name, but is not the stand-in: found only when the
  // order is wrong.
  const fs::path decoy_ = fs::path(L"C:\\decoy\\runtime\\131.0.2903.70");
  const fs::path old_runtime_ = fs::path(L"C:\\runtime\\86.0.616.0");
  const fs::path user_runtime_ = fs::path(L"C:\\Users\\me\\runtime\\120.0.2210.91");
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed_ =
      Completed::create([](HRESULT, ICoreWebView2Environment*) { return S_OK; });
};

TEST_F(RuntimeLoader, EveryPlaceIsFoundAndEarlierPlacesComeFirst) {
  const auto places = places_in_order();
  for (std::size_t index = 0; index < places.size(); ++index) {
    const Place& place = places[index];
    SCOPED_TRACE(place.name);
    clear_runtime_registrations();
    place.put(standin_);
    for (std::size_t later = index + 1; later < places.size(); ++later)
      places[later].put(decoy_);

    auto found = find_runtime(kProgram);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->client_library, standin_ / "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    EXPECT_EQ(found->version, L"" VELMORA_STANDIN_VERSION);
    EXPECT_EQ(found->source, place.source);
    EXPECT_EQ(found->channel, place.channel);

    // The library found is the one started: an installed runtime for a registration, a
    // fixed-version one for a chosen folder.
    webview2_test::standin_call(webview2_test::standin_library(), {{"op", "reset"}});
    auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
    ASSERT_TRUE(started) << started.error();
    const auto snapshot = standin_snapshot();
    EXPECT_EQ(snapshot["entry"], "CreateWebViewEnvironmentWithOptionsInternal");
    EXPECT_EQ(snapshot["user_data_folder"], "C:\\data");
    EXPECT_EQ(snapshot["check_running_instance"], true);
    EXPECT_EQ(snapshot["runtime_type"], place.source == RuntimeSource::kRegistered ? 0 : 1);
  }
}

TEST_F(RuntimeLoader, WithEveryPlaceEmptyThereIsNoRuntime) {
  // Another program's policy does not apply to this one.
  set_registry_text(HKEY_LOCAL_MACHINE, kPolicyKey, 0, L"other.exe", standin_.native(), REG_SZ);
  auto found = find_runtime(kProgram);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "no Microsoft Edge WebView2 Runtime is installed");
  auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no Microsoft Edge WebView2 Runtime is installed");
}

TEST_F(RuntimeLoader, ExpandableValuesAreExpanded) {
  SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIMES", standin_.parent_path().c_str());
  const std::wstring expandable = L"%VELMORA_TEST_RUNTIMES%\\" + standin_.filename().native();
  for (HKEY policy_root : {HKEY(nullptr), HKEY_LOCAL_MACHINE}) {
    clear_runtime_registrations();
    if (policy_root != nullptr) {
      set_registry_text(policy_root, kPolicyKey, 0, kProgram, expandable, REG_EXPAND_SZ);
    } else {
      set_registry_text(HKEY_LOCAL_MACHINE, kStable.c_str(), KEY_WOW64_32KEY, L"EBWebView",
                        expandable, REG_EXPAND_SZ);
    }
    auto found = find_runtime(kProgram);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(fs::path(found->client_library),
              standin_ / "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  }
  SetEnvironmentVariableW(L"VELMORA_TEST_RUNTIMES", nullptr);
}

TEST_F(RuntimeLoader, AChosenFolderIsUsedAsItIsOrIsTheError) {
  // A registered runtime is there all along: a chosen folder is never silently replaced.
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, standin_);
  const fs::path empty = fs::temp_directory_path() / "velmora-empty-runtime";
  fs::create_directories(empty);
  const fs::path old_fixed = fs::temp_directory_path() / "velmora-fixed" / "86.0.616.0";
  fs::create_directories(old_fixed / "EBWebView" / "x64");
  fs::copy_file(webview2_test::standin_library(),
                old_fixed / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                fs::copy_options::overwrite_existing);
  const struct {
    fs::path folder;
    std::string error;
  } cases[] = {
      {empty, "holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {L"runtime\\130.0.2849.80", "is not a full path"},
      {old_fixed, "the Microsoft Edge WebView2 Runtime 86.0.616.0 is older than build 902"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SetEnvironmentVariableW(kFolderVariable, c.folder.c_str());
    auto found = find_runtime(kProgram);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    if (!c.error.starts_with("the Microsoft")) {
      EXPECT_NE(found.error().find("named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"),
                std::string::npos)
          << found.error();
    }
  }
}

TEST_F(RuntimeLoader, AChosenFolderNotNamedAsAVersionIsUsedWithoutOne) {
  // A fixed-version runtime may sit in a folder of any name; only the library must be there.
  const fs::path fixed = fs::temp_directory_path() / "velmora fixed runtime";
  fs::create_directories(fixed / "EBWebView" / "x64");
  fs::copy_file(webview2_test::standin_library(),
                fixed / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                fs::copy_options::overwrite_existing);
  set_registry_text(HKEY_CURRENT_USER, kPolicyKey, 0, kProgram, fixed.native(), REG_SZ);
  auto found = find_runtime(kProgram);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->client_library, fixed / "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(found->version, L"");
  EXPECT_EQ(found->source, RuntimeSource::kUserPolicy);
}

TEST_F(RuntimeLoader, AnOldRuntimeIsRefusedAndTheNextRegistrationIsTried) {
  {
    RuntimeRegistration machine(HKEY_LOCAL_MACHINE, old_runtime_);
    auto found = find_runtime(kProgram);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "the installed Microsoft Edge WebView2 Runtime 86.0.616.0 is older than build 902");
  }
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, old_runtime_);
  RuntimeRegistration user(HKEY_CURRENT_USER, user_runtime_, kBeta);
  auto found = find_runtime(kProgram);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->version, L"120.0.2210.91");
  EXPECT_EQ(found->channel, "Beta");

  // A folder whose name is no version is refused too.
  clear_runtime_registrations();
  RuntimeRegistration unnamed(HKEY_LOCAL_MACHINE, L"C:\\runtime\\current\\");
  EXPECT_FALSE(find_runtime(kProgram));
}

TEST_F(RuntimeLoader, ALoaderBesideTheProgramIsNeverLoaded) {
  // The test program stands for the setup program: a DLL with the loader's name beside it
  // (as an earlier download in Downloads would be) is neither found nor loaded.
  const fs::path planted = webview2_test::test_folder() / "WebView2Loader.dll";
  fs::copy_file(webview2_test::standin_library(), planted, fs::copy_options::overwrite_existing);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_planted{planted};

  auto nothing = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no Microsoft Edge WebView2 Runtime is installed");
  EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr);

  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, standin_);
  auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr);
  EXPECT_EQ(standin_snapshot()["entry"], "CreateWebViewEnvironmentWithOptionsInternal");
}

TEST_F(RuntimeLoader, ChannelPreferenceOfOneSearchesTheLeastStableFirst) {
  // The stand-in is registered as Canary and a decoy as stable: the preference decides which.
  const struct {
    const char* name;
    const wchar_t* policy;    // releaseChannelPreference for the program; none when null
    const wchar_t* variable;  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE; none when null
    const char* channel;
  } cases[] = {
      {"no preference", nullptr, nullptr, "stable"},
      {"variable 1", nullptr, L"1", "Canary"},
      {"variable 0", nullptr, L"0", "stable"},
      {"policy 1", L"1", nullptr, "Canary"},
      {"policy 0 over variable 1", L"0", L"1", "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_runtime_registrations();
    set_registry_text(HKEY_LOCAL_MACHINE, kStable.c_str(), KEY_WOW64_32KEY, L"EBWebView",
                      decoy_.native(), REG_SZ);
    set_registry_text(HKEY_CURRENT_USER, kCanary.c_str(), KEY_WOW64_32KEY, L"EBWebView",
                      standin_.native(), REG_SZ);
    if (c.policy != nullptr) {
      set_registry_text(HKEY_LOCAL_MACHINE, std::wstring(kChannelPreferencePolicyKey).c_str(), 0,
                        kProgram, c.policy, REG_SZ);
    }
    if (c.variable != nullptr)
      SetEnvironmentVariableW(kChannelPreferenceVariable.data(), c.variable);
    auto found = find_runtime(kProgram);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->channel, c.channel);
  }
}

TEST_F(RuntimeLoader, RefusedSettingsNeverReachTheRuntime) {
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, standin_);
  SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\elsewhere");
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                          L"--remote-debugging-port=9222");
  SetEnvironmentVariableW(kChannelPreferenceVariable.data(), L"0");
  auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_TRUE(started) << started.error();
  const auto snapshot = standin_snapshot();
  EXPECT_EQ(snapshot["user_data_folder"], "C:\\data");
  // What the runtime could read for itself: only the honoured variable is left.
  EXPECT_EQ(snapshot["loader_variables"],
            webview2_test::Json({{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "0"}}));
  EXPECT_EQ(snapshot["options_given"], false);
  EXPECT_EQ(snapshot["command_line"].get<std::string>().find("--edge-webview-switches"),
            std::string::npos);
}

TEST_F(RuntimeLoader, ASwitchForTheBrowserOnTheCommandLineStartsNoRuntime) {
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, standin_);
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{}, "started CreateWebViewEnvironmentWithOptionsInternal"},
      {{"--Edge-WebView-Switches=--remote-debugging-port=9222"},
       "refused: the program's command line holds --edge-webview-switches, which the runtime "
       "would pass to the browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    test_support::ChildRole role(kRoleStartRuntime);
    auto run = platform::run_to_end(role.command(c.arguments));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    EXPECT_EQ(run->stdout_bytes, c.output);
  }
}

TEST_F(RuntimeLoader, TheUserDataFolderPolicyMovesTheBrowserData) {
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, standin_);
  const std::wstring key(kUserDataFolderPolicyKey);
  set_registry_text(HKEY_CURRENT_USER, key.c_str(), 0, L"*", L"D:\\profiles\\velmora", REG_SZ);
  auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(standin_snapshot()["user_data_folder"], "D:\\profiles\\velmora");

  // A relative folder would be taken from the working folder: refused, nothing started.
  webview2_test::standin_call(webview2_test::standin_library(), {{"op", "reset"}});
  set_registry_text(HKEY_CURRENT_USER, key.c_str(), 0, L"*", L"profiles", REG_SZ);
  auto refused = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is not a full path"), std::string::npos) << refused.error();
  EXPECT_EQ(standin_snapshot()["entry"], "");
}

TEST_F(RuntimeLoader, AMissingClientLibraryIsAnError) {
  RuntimeRegistration machine(HKEY_LOCAL_MACHINE, user_runtime_);
  auto started = start_environment_creation(kProgram, L"C:\\data", completed_.get());
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("cannot load C:\\Users\\me\\runtime\\120.0.2210.91\\"))
      << started.error();
}

}  // namespace
}  // namespace velmora::webview2
