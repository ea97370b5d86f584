#pragma once
// A scripted FTP server on 127.0.0.1 for tests where the exact dialogue or its timing is the
// point: the script sends what it likes, when it likes, and records what the client sent.
// It serves one control connection; every wait in it is bounded.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace tarnvik::test {

class FakeSession {
 public:
  explicit FakeSession(int control) : control_(control) {}
  ~FakeSession();
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  void Send(const std::string& bytes);
  // The next command line without CR LF, recorded; empty when the client closed or after 5 s.
  std::string Expect(int limitMs = kFakeWaitMs);
  // Expect() in a loop: answers each command with the reply the handler gives, until the
  // handler returns an empty text (that command is left unanswered) or the client closes.
  void Serve(const std::function<std::string(const std::string&)>& handler);
  void Pause(int ms);
  void Close();

  // Passive data: a listener on 127.0.0.1; the text of a 227 reply that names it.
  std::string OpenPassive();
  // EPSV: a listener on ::1; the text of a 229 reply that names its port.
  std::string OpenExtendedPassive();
  // The same with the listener's queue full of a connection of the server's own, so the
  // client's connect cannot complete (its SYN retried after a second) until FreePassive.
  std::string OpenFullPassive();
  void FreePassive();
  bool AcceptData();
  // True when a client's data connection already waits on the passive listener.
  bool DataWaiting() const;
  // As a server does that gives a transfer command without its data connection up: the
  // passive port goes away at once.
  void ClosePassive();
  // Active data: connects to the address of a "PORT h1,h2,h3,h4,p1,p2" or an
  // "EPRT |2|address|port|" command.
  bool ConnectData(const std::string& portCommand);
  // False once the client has closed the data connection.
  bool SendData(const std::string& bytes);
  std::string ReadDataToEnd();
  void CloseData();

  std::vector<std::string> commands;

 private:
  int control_;
  std::string pending_;
  int listener_ = -1;
  int data_ = -1;
  int filler_ = -1;
};

class FakeFtpServer {
 public:
  using Script = std::function<void(FakeSession&)>;
  explicit FakeFtpServer(Script script, Loopback family = Loopback::V4);
  ~FakeFtpServer();
  FakeFtpServer(const FakeFtpServer&) = delete;
  FakeFtpServer& operator=(const FakeFtpServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  // Waits for the script to end (bounded by its own waits) and gives the commands it read.
  std::vector<std::string> Finish();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<std::string> commands_;  // written by the script's thread, read after it ended
  std::thread thread_;
};

}  // namespace tarnvik::test
