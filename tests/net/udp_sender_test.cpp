/*
 * Exercises a UDP sender: when it binds, which port it sends from and when the system lets it
 * broadcast. A listener with a Collector shows what really arrived, and from which address and
 * port. The broadcast tests put that listener in the socket namespace and keep the sender in the
 * host's, so the datagrams cross the lab's network.
 */
#include "net/udp_sender.h"

#include <gmock/gmock.h>

#include "net/bind_error.h"
#include "tests/net/udp_test_support.h"

namespace tavro::net {
namespace {

using ::testing::HasSubstr;

TEST_F(UdpTest, SenderBindsOnItsFirstSendAndKeepsItsPort) {
  UdpListener listener(0);
  Collector collector;
  listener.Start(collector.Handler());
  UdpSender sender;
  // Port 0 means not yet bound; the first SendTo changes it, and the second must keep the port.
  EXPECT_EQ(sender.LocalPort(), 0);
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("one"));
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("two"));
  const auto received = collector.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(sender.LocalPort(), 0);
  EXPECT_EQ(received[0].Port, sender.LocalPort());
  EXPECT_EQ(received[1].Port, sender.LocalPort());
}

TEST_F(UdpTest, SenderWithALocalPortSendsFromIt) {
  UdpListener listener(0);
  Collector collector;
  listener.Start(collector.Handler());
  UdpListener placeholder(0);  // a port known to be free once closed
  const std::uint16_t port = placeholder.LocalPort();
  // The port has to be free before the first send, since that is when the sender binds it.
  placeholder.Close();
  UdpSender sender(port);
  sender.SendTo("127.0.0.1", listener.LocalPort(), Text("from a fixed port"));
  const auto received = collector.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Port, port);
}

TEST_F(UdpTest, SenderOnATakenPortFailsOnItsFirstSend) {
  UdpListener holder(0);
  // Constructed outside EXPECT_THROW, so an error here would fail the test: the taken port may
  // show only when sending. Nothing needs to listen on the target port, as the bind fails first.
  UdpSender sender(holder.LocalPort());
  EXPECT_THROW(sender.SendTo("127.0.0.1", 9, Text("x")), BindError);
}

// Broadcasting is allowed for the broadcast alone: a plain send to the
// broadcast address afterwards is refused by the system.
TEST_F(UdpTest, BroadcastReachesTheLanAndIsForbiddenAgainAfterwards) {
  std::unique_ptr<UdpListener> listener;
  Collector collector;
  InSocketNamespace([&] {
    listener = std::make_unique<UdpListener>(0);
    listener->Start(collector.Handler());
  });
  UdpSender sender;
  sender.Broadcast(listener->LocalPort(), Text("to everyone"));
  auto received = collector.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Data, Text("to everyone"));
  EXPECT_EQ(received[0].Address, Lab->HostAddress());

  EXPECT_THROW(sender.SendTo("255.255.255.255", listener->LocalPort(), Text("plain")), std::runtime_error);
  // A second broadcast shows that the refused send left the sender usable and that permission is
  // granted anew.
  sender.Broadcast(listener->LocalPort(), Text("again"));
  // The collector keeps earlier datagrams, so the count is 2 and the new one is at index 1.
  received = collector.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].Data, Text("again"));
  listener->Close();
}

// To an address of the caller's: a subnet's broadcast address reaches the
// LAN as 255.255.255.255 does, and a machine's own address that machine;
// broadcasting is forbidden again after each.
TEST_F(UdpTest, BroadcastToTakesASubnetsBroadcastAddressOrOneMachines) {
  std::unique_ptr<UdpListener> listener;
  Collector collector;
  InSocketNamespace([&] {
    listener = std::make_unique<UdpListener>(0);
    listener->Start(collector.Handler());
  });
  const std::string host = Lab->HostAddress();
  // Puts 255 in place of the last number, so an address ending in .7 gives one ending in .255.
  // This is the broadcast address only if the lab's network has a 24-bit prefix.
  const std::string subnet_broadcast = host.substr(0, host.rfind('.')) + ".255";
  UdpSender sender;
  EXPECT_THROW(sender.SendTo(subnet_broadcast, listener->LocalPort(), Text("plain")), std::runtime_error);
  sender.BroadcastTo(subnet_broadcast, listener->LocalPort(), Text("to the subnet"));
  // Neither refused send may arrive: a "plain" that got out would take a place among the two
  // datagrams checked below.
  EXPECT_THROW(sender.SendTo(subnet_broadcast, listener->LocalPort(), Text("plain")), std::runtime_error);
  sender.BroadcastTo(Lab->SocketAddress(0), listener->LocalPort(), Text("to the socket"));
  const auto received = collector.WaitFor(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].Data, Text("to the subnet"));
  EXPECT_EQ(received[1].Data, Text("to the socket"));
  EXPECT_EQ(received[0].Address, host);
  // Three numbers are not a full address, though the classic inet_aton rules would accept them, so
  // this must fail and not be completed.
  EXPECT_THROW(sender.BroadcastTo("10.0.0", listener->LocalPort(), Text("x")), std::runtime_error);
  listener->Close();
}

TEST_F(UdpTest, SendToAnInvalidAddressNamesIt) {
  UdpSender sender;
  try {
    sender.SendTo("10.0.0", 10000, Text("x"));
    FAIL() << "no error for an invalid address";
  } catch (const std::runtime_error& error) {
    // Looks only for the address, so the rest of the message may change.
    EXPECT_THAT(error.what(), HasSubstr("10.0.0"));
  }
}

}  // namespace
}  // namespace tavro::net
