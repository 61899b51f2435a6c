/*
 * Both hooks leave the acceptor untouched.
 */
#include "net/listen_options.h"

namespace tavro::net {

void PrepareToBind(boost::asio::ip::tcp::acceptor&) {}

// Connections may be accepted before sending anything.
void PrepareToAccept(boost::asio::ip::tcp::acceptor&) {}

}  // namespace tavro::net
