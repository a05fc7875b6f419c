// The upload's single POST against a loopback server: the body and type arrive as sent, and a
// redirect is the answer, never followed (the body goes only where it was sent), on every
// platform's HTTP stack.
#include "platform/http_post.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/loopback_http_server.h"

namespace platform {
namespace {

using test_support::LoopbackHttpServer;
using namespace std::chrono_literals;

TEST(HttpPost, SendsTheBodyOnceAndGivesTheStatus) {
  LoopbackHttpServer server;
  auto status =
      http_post(server.url("/v1/reports?product=velmora"), "line 1\nline 2\n", "text/plain", 10s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/reports?product=velmora");
  EXPECT_EQ(requests[0].content_type, "text/plain");
  EXPECT_EQ(requests[0].body, "line 1\nline 2\n");
}

TEST(HttpPost, ARedirectIsTheAnswerAndIsNotFollowed) {
  for (const char* status_line : {"301 Moved Permanently", "302 Found", "303 See Other",
                                  "307 Temporary Redirect", "308 Permanent Redirect"}) {
    LoopbackHttpServer server;
    // Back to the same server, so that a followed redirect would arrive as a second request.
    server.answer_with("HTTP/1.1 " + std::string(status_line) +
                       "\r\nLocation: " + server.url("/elsewhere") +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto status = http_post(server.url(), "report", "text/plain", 10s);
    ASSERT_TRUE(status) << status_line << ": " << status.error();
    EXPECT_EQ(*status, std::stoi(status_line)) << status_line;
    // The call returns after the last answer it waited for: a followed redirect has arrived.
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u) << status_line;
    EXPECT_EQ(requests[0].target, "/v1/reports") << status_line;
  }
}

}  // namespace
}  // namespace platform
