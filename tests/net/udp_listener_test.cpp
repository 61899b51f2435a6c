/*
 * Exercises a UDP listener over real sockets: what its handler is given, how closing behaves and
 * where replies come from. Port 0 lets the system pick a free port, which the test then reads with
 * LocalPort() and sends to. Handlers run on another thread than the test, so their results pass
 * through a Collector or atomics. WaitFor also returns when its time is up, with fewer datagrams,
 * so the size is asserted before any element is read.
 */
#include "net/udp_listener.h"

#include <atomic>
#include <thread>

#include "net/bind_error.h"
#include "net/udp_sender.h"
#include "tests/net/udp_test_support.h"

namespace tavro::net {
namespace {

using std::chrono::milliseconds;

TEST_F(UdpTest, ListenerGivesBytesSourceAddressAndSourcePort) {
  UdpListener listener(0);
  Collector collector;
  listener.Start(collector.Handler());
  // The sender lives only inside the lambda, so its port is copied out. InSocketNamespace joins
  // its thread, so the value is set before it is compared.
  std::uint16_t sender_port = 0;
  InSocketNamespace([&] {
    UdpSender sender;
    sender.SendTo(Lab->HostAddress(), listener.LocalPort(), Text("hdqa"));
    sender_port = sender.LocalPort();
  });
  const auto received = collector.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Data, Text("hdqa"));
  EXPECT_EQ(received[0].Address, Lab->SocketAddress(0));
  EXPECT_EQ(received[0].Port, sender_port);
}

TEST_F(UdpTest, DatagramsThatCameBeforeStartAreHandledAfterIt) {
  UdpListener listener(0);
  UdpSender sender;
  for (const char* text : {"one", "two", "three"}) sender.SendTo("127.0.0.1", listener.LocalPort(), Text(text));
  // Gives the datagrams time to reach the socket, which is bound since construction, so that they
  // are queued there before a handler exists.
  std::this_thread::sleep_for(milliseconds(100));
  Collector collector;
  listener.Start(collector.Handler());
  const auto received = collector.WaitFor(3);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].Data, Text("one"));
  EXPECT_EQ(received[2].Data, Text("three"));
}

TEST_F(UdpTest, ATakenPortFailsWithTheBindMessageAndIsFreeAfterClose) {
  UdpListener first(0);
  const std::uint16_t port = first.LocalPort();
  try {
    UdpListener second(port);
    FAIL() << "a second listener bound a taken port";
  } catch (const BindError& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  // Started first, so that Close has to end the reception as well as give up the port.
  first.Start([](std::span<const std::uint8_t>, const std::string&, std::uint16_t) {});
  first.Close();
  EXPECT_NO_THROW(UdpListener third(port));
}

TEST_F(UdpTest, CloseWaitsForTheRunningHandlerAndNoneRunsAfterIt) {
  UdpListener listener(0);
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  listener.Start([&](std::span<const std::uint8_t>, const std::string&, std::uint16_t) {
    ++entered;
    std::this_thread::sleep_for(milliseconds(300));
    ++finished;
  });
  UdpSender sender;
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("slow"));
  while (entered == 0) std::this_thread::sleep_for(milliseconds(5));
  // The first handler is still in its 300 ms sleep, so this datagram normally waits behind it when
  // Close is called.
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("queued"));
  listener.Close();
  const int handled = finished;
  // The queued datagram may be handled or dropped, so one and two are both right. Entered and
  // finished must agree, though: a Close that returned during the first handler would leave 1
  // entered and 0 finished.
  EXPECT_GE(handled, 1);
  EXPECT_EQ(entered.load(), handled);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(entered.load(), handled);
}

TEST_F(UdpTest, AHandlersExceptionEndsOnlyThatDatagram) {
  UdpListener listener(0);
  Collector collector;
  auto record = collector.Handler();
  listener.Start([&](std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t port) {
    record(bytes, address, port);
    // Only "bad" has three bytes. It is recorded before the throw, so the second entry appears
    // only if the listener goes on receiving after the exception.
    if (bytes.size() == 3) throw std::runtime_error("handler failed");
  });
  UdpSender sender;
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("bad"));
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("good"));
  const auto received = collector.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].Data, Text("good"));
}

TEST_F(UdpTest, TheLargestDatagramArrivesWhole) {
  UdpListener listener(0);
  Collector collector;
  listener.Start(collector.Handler());
  // The largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8 for the UDP
  // header.
  Bytes large(65507);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  InSocketNamespace([&] { UdpSender().SendTo(Lab->HostAddress(), listener.LocalPort(), large); });
  const auto received = collector.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Data, large);
}

// A reply leaves from the listener's own port.
TEST_F(UdpTest, ReplyToSendsFromTheListenersPort) {
  std::unique_ptr<UdpListener> echo;
  InSocketNamespace([&] {
    echo = std::make_unique<UdpListener>(0);
    echo->Start([&](std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t port) {
      echo->ReplyTo(address, port, bytes);
    });
  });
  UdpListener listener(0);
  Collector collector;
  // The ping leaves from the listener's own port, so the echo returns to that port. Start may come
  // later, because the bound socket holds the answer until then.
  listener.ReplyTo(Lab->SocketAddress(0), echo->LocalPort(), Text("ping"));
  listener.Start(collector.Handler());
  const auto received = collector.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Data, Text("ping"));
  EXPECT_EQ(received[0].Address, Lab->SocketAddress(0));
  EXPECT_EQ(received[0].Port, echo->LocalPort());
  // The handler reads `echo`, so it is stopped while the pointer is still whole.
  echo->Close();
}

TEST_F(UdpTest, CloseTwiceAndWithoutStartIsHarmless) {
  UdpListener never_started(0);
  never_started.Close();
  never_started.Close();
  UdpListener started(0);
  started.Start([](std::span<const std::uint8_t>, const std::string&, std::uint16_t) {});
  started.Close();
  started.Close();
  EXPECT_NO_THROW(UdpListener again(started.LocalPort()));
}

}  // namespace
}  // namespace tavro::net
