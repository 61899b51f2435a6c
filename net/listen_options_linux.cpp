#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/socket_base.hpp>

#include "net/listen_options.h"

namespace tavro::net {
namespace {

// How long the system holds a new connection that has sent nothing before
// offering it all the same; the listener's read deadline then applies as to
// any other.
constexpr int kDeferAcceptSeconds = 1;

// TCP_DEFER_ACCEPT as a socket option that Asio can set.
class DeferAccept {
 public:
  explicit DeferAccept(int seconds) : Seconds(seconds) {}
  template <class Protocol> int level(const Protocol&) const { return IPPROTO_TCP; }
  template <class Protocol> int name(const Protocol&) const { return TCP_DEFER_ACCEPT; }
  template <class Protocol> const int* data(const Protocol&) const { return &Seconds; }
  template <class Protocol> std::size_t size(const Protocol&) const { return sizeof Seconds; }

 private:
  int Seconds;
};

}  // namespace

void PrepareToBind(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true));
}

void PrepareToAccept(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(DeferAccept(kDeferAcceptSeconds), ignored);
}

}  // namespace tavro::net
