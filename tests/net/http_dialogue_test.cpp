// The HTTP client against a scripted server: the request it sends and how it judges answers.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/fake_http_server.h"

namespace tarnvik {
namespace {

using test::FakeHttpPeer;
using test::FakeHttpServer;

constexpr NetLimits kShort{500, 500, 500};

TEST(HttpDialogue, ALiteralIpv6HostIsReachedAndNamedInBrackets) {
  std::string request;
  FakeHttpServer server(
      1,
      [&](FakeHttpPeer& peer, int) {
        request = peer.request;
        peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
      },
      test::Loopback::V6);
  CHttpClient client(kShort);
  ASSERT_EQ(client.Connect(server.Url("/x")), 0) << client.LastError();
  long long declared = 0;
  std::string body, newUrl;
  EXPECT_EQ(client.ReceiveResponse(declared, body, newUrl), 0) << client.LastError();
  EXPECT_EQ(body, "ok");
  server.Finish();
  client.Disconnect();
  EXPECT_NE(request.find("\r\nHost: [::1]:" + server.port() + "\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace tarnvik
