/*
 * Binds to port 0 so that the kernel picks a free port, which is released again on return.
 */
#include "tests/support/http_client/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavro::test {

std::uint16_t FreePort() {
  boost::asio::io_context context;
  const boost::asio::ip::tcp::acceptor probe(context, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
  return probe.local_endpoint().port();
}

}  // namespace tavro::test
