// The HTTP client against a scripted server: the request it sends and how it judges answers.
#include <gtest/gtest.h>

#include <chrono>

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

// A body cannot hold the client by its pace or grow without end, whatever its header says.
TEST(HttpDialogue, ABodyEndsByItsPaceOrItsCap) {
  const struct {
    const char* what;
    const char* header;
    std::size_t chunk;  // sent every intervalMs for as long as the client takes it
    int intervalMs;
    int responseResult;
    int bodyResult;
    const char* error;
    long long cap = 4096;
  } cases[] = {
      // One chunk per 300 ms window is below the floor; two would pass if it were judged
      // only when bytes come.
      {"trickle", "Content-Length: 100000\r\n", 700, 250, 0, -1, "Ошибка чтения данных от сервера", 1 << 20},
      {"no length, endless", "", 1000, 1, 0, -5, "Размер файла превышает допустимый (4096 байт)"},
      {"a length past the cap", "Content-Length: 999999999999999999\r\n", 1000, 1, -5, 0,
       "Размер файла превышает допустимый (4096 байт)"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server(1, [&](FakeHttpPeer& peer, int) {
      if (!peer.Send(std::string("HTTP/1.0 200 OK\r\n") + c.header + "\r\n")) return;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kFakeWaitMs);
      do {
        peer.Pause(c.intervalMs);
      } while (peer.Send(std::string(c.chunk, 'x')) && std::chrono::steady_clock::now() < end);
    });
    CHttpClient client({300, 300, 300, c.cap});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.Connect(server.Url("/x")), 0) << c.what;
    long long declared = 0;
    std::string body, newUrl;
    ASSERT_EQ(client.ReceiveResponse(declared, body, newUrl), c.responseResult) << c.what;
    int rc = 0;
    if (c.responseResult == 0) {
      char buffer[1024];
      std::size_t received = 0;
      while ((rc = client.ReceiveBody(buffer, sizeof buffer, received)) == 0 && received > 0) {
      }
    }
    EXPECT_EQ(rc, c.bodyResult) << c.what;
    EXPECT_EQ(client.LastError(), c.error) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    client.Disconnect();
  }
}

}  // namespace
}  // namespace tarnvik
