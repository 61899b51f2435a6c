// What a listening socket is told beyond what Asio sets, where the systems
// differ: one file per system (listen_options_linux.cpp,
// listen_options_windows.cpp).
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tavro::net {

// Between open and bind. On Linux the address may be taken again while
// connections closed by a previous server linger in TIME_WAIT (another socket
// still cannot take the port); on Windows nothing, as the same option there
// would let two servers share the port.
void PrepareToBind(boost::asio::ip::tcp::acceptor& acceptor);

// After listen. On Linux a connection is offered for accepting only once its
// first bytes have come, or after a second: the thread that takes it finds
// its request there. A client that connects and sends nothing is held by the
// system until then, and is not told when the socket closes meanwhile. Only a
// speed-up: where the system refuses, nothing changes.
void PrepareToAccept(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tavro::net
