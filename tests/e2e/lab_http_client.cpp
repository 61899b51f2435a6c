/*
 * Runs HTTP exchanges over connections whose sockets are made in the lab's host namespace. Get
 * builds on SendRaw, and both SendRaw and SendAndHangUp start at ConnectInHost. Only the socket's
 * construction moves to another thread; connecting, sending and reading stay on the caller's.
 */
#include "tests/e2e/lab_http_client.h"

#include <thread>

#include "tests/e2e/in_host.h"
#include "tests/support/http_client/request_text.h"

namespace tavro::test {

std::unique_ptr<test::ClientConnection> ConnectInHost(const TestLab& lab, int port) {
  std::unique_ptr<test::ClientConnection> connection;
  // A socket belongs to the namespace it is made in; from there on any
  // thread may use it.
  RunInHostAndWait(lab, [&] { connection = std::make_unique<test::ClientConnection>(); });
  connection->Connect(static_cast<std::uint16_t>(port));
  return connection;
}

RawReply SendRaw(const TestLab& lab, int port, const std::string& request, std::chrono::milliseconds timeout,
                 AfterRequest after) {
  // The temporary connection lives until the end of this statement, so it outlasts the exchange.
  return ConnectInHost(lab, port)->Exchange(request, timeout, after);
}

HttpReply Get(const TestLab& lab, int port, const std::string& target, const std::string& authorization,
              const std::string& method) {
  // Only the bytes are kept: a caller that must know whether the server closed needs SendRaw.
  return ParseReply(SendRaw(lab, port, test::RequestText(method, target, authorization)).Bytes);
}

void SendAndHangUp(const TestLab& lab, int port, const std::string& bytes, std::chrono::milliseconds pause,
                   HangUp how) {
  const std::unique_ptr<test::ClientConnection> connection = ConnectInHost(lab, port);
  connection->Send(bytes);
  std::this_thread::sleep_for(pause);
  connection->Leave(how);
}

}  // namespace tavro::test
