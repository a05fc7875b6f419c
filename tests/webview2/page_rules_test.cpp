// The text rules of the window that need no runtime: which addresses are the page's, what each
// request is answered with, how page messages are read and answered, and runtime versions.
#include <gtest/gtest.h>

#include <string>

#include "src/core/assets.h"
#include "src/shell/webview2/page_messages.h"
#include "src/shell/webview2/page_origin.h"
#include "src/shell/webview2/runtime_loader.h"

namespace velmora::webview2 {
namespace {

TEST(PageOrigin, OnlyThePagesOwnOriginIsThePage) {
  const struct {
    const wchar_t* url;
    bool page;
  } cases[] = {
      {L"https://velmora.localhost/index.html", true},
      {L"https://velmora.localhost/", true},
      {L"https://velmora.localhost/app.js?x=1#top", true},
      {L"https://velmora.localhost", false},  // no path: not what the runtime reports
      {L"https://velmora.localhost.example.com/index.html", false},
      {L"https://velmora.localhost:8443/index.html", false},
      {L"https://user@velmora.localhost/index.html", false},
      {L"http://velmora.localhost/index.html", false},
      {L"https://example.com/https://velmora.localhost/", false},
      {L"about:blank", false},
      {L"data:text/html,hi", false},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_page_url(c.url), c.page) << std::wstring(c.url).size();
}

TEST(PageOrigin, EveryAssetIsServedWithItsTypeAndThePolicy) {
  const struct {
    const char* path;
    const char* type;
  } assets[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/app.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},     {"/logo.svg", "image/svg+xml"},
      {"/logo-dark.svg", "image/svg+xml"},         {"/icon.svg", "image/svg+xml"},
      {"/cursor-retro.svg", "image/svg+xml"},      {"/cursor-cartoon.svg", "image/svg+xml"},
  };
  const std::wstring policy =
      L"Content-Security-Policy: " +
      std::wstring(kContentSecurityPolicy.begin(), kContentSecurityPolicy.end()) +
      L"\r\nX-Content-Type-Options: nosniff";
  for (const auto& asset : assets) {
    const PageResponse response = respond_to_page_request(page_url(asset.path) + L"?v=1");
    EXPECT_EQ(response.status, 200) << asset.path;
    EXPECT_EQ(response.body, find_asset(asset.path)->body) << asset.path;
    const std::string type = asset.type;
    EXPECT_EQ(response.headers,
              L"Content-Type: " + std::wstring(type.begin(), type.end()) + L"\r\n" + policy)
        << asset.path;
  }
  // Other addresses, and the server error: plain text with the same headers, and a body that
  // never repeats the address asked for.
  for (const wchar_t* missing :
       {L"https://velmora.localhost/secret.txt", L"https://velmora.localhost/",
        L"https://velmora.localhost/%3Cimg%20src=x%20onerror=alert(1)%3E",
        L"https://velmora.localhost/<script>alert(1)</script>", L"https://example.com/app.js"}) {
    const PageResponse response = respond_to_page_request(missing);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.headers, L"Content-Type: text/plain; charset=utf-8\r\n" + policy);
    EXPECT_EQ(response.body.find_first_of("<>%"), std::string::npos) << response.body;
  }
  const PageResponse error = server_error_response();
  EXPECT_EQ(error.status, 500);
  EXPECT_EQ(error.headers, L"Content-Type: text/plain; charset=utf-8\r\n" + policy);
}

TEST(PageMessages, CallsAreReadOnlyWhenWellFormed) {
  const struct {
    const char* json;
    bool call;
    bool answered;  // a malformed call with an id still gets its one reply
  } cases[] = {
      {R"({"id":1,"name":"status","args":{}})", true, true},
      {R"({"id":2,"name":"status"})", true, true},
      {R"({"id":3,"name":7})", false, true},
      {R"({"id":4,"name":"set_agent_cursor","args":"retro"})", false, true},
      {R"({"id":"5","name":"status"})", false, false},
      {R"({"name":"status"})", false, false},
      {R"([1,2])", false, false},
      {R"(not json)", false, false},
  };
  for (const auto& c : cases) {
    const ReadMessage read = read_page_message(c.json);
    EXPECT_EQ(read.call.has_value(), c.call) << c.json;
    EXPECT_EQ(read.call.has_value() || read.reply_error.has_value(), c.answered) << c.json;
  }
  const ReadMessage cursor =
      read_page_message(R"({"id":9,"name":"set_agent_cursor","args":{"cursor":"retro"}})");
  ASSERT_TRUE(cursor.call);
  EXPECT_EQ(cursor.call->id, 9);
  EXPECT_EQ(cursor.call->call.name, "set_agent_cursor");
  EXPECT_EQ(cursor.call->call.args, Json({{"cursor", "retro"}}));

  std::string deep = R"({"id":1,"name":"status","args":{"a":)";
  for (int level = 0; level < 100; ++level)
    deep += "[";
  EXPECT_FALSE(read_page_message(deep).call);
}

TEST(PageMessages, RepliesAndEventsCarryWhatThePageMatches) {
  EXPECT_EQ(reply_message(7, Json{{"name", "pc"}}), R"({"id":7,"ok":{"name":"pc"}})");
  EXPECT_EQ(reply_message(7, nullptr), R"({"id":7,"ok":null})");
  EXPECT_EQ(reply_message(8, std::unexpected(std::string("Setup is already running"))),
            R"({"error":"Setup is already running","id":8})");
  EXPECT_EQ(event_message("update", Json{{"version", "1.2.3"}}),
            R"({"event":"update","payload":{"version":"1.2.3"}})");
  // Bytes from a child process that are not UTF-8 still make a message the page can read.
  EXPECT_EQ(reply_message(1, std::unexpected(std::string("bad \xff byte"))),
            "{\"error\":\"bad \xef\xbf\xbd byte\",\"id\":1}");
}

TEST(RuntimeVersion, TheBuildIsTheThirdPart) {
  EXPECT_EQ(runtime_build(L"130.0.2849.80"), 2849u);
  EXPECT_EQ(runtime_build(L"86.0.616.0"), 616u);
  for (const wchar_t* bad :
       {L"", L"130.0.2849", L"130.0.2849.80.1", L"130.0.x.80", L"1..2.3", L"130.0.2849.80 "}) {
    EXPECT_FALSE(runtime_build(bad)) << std::wstring(bad).size();
  }
}

}  // namespace
}  // namespace velmora::webview2
