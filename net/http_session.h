// One HTTP connection from its request to its close: read the request within
// the limits and the socket's deadline, pass it to the handler, write the
// response, close. It runs on the calling thread, the connection's own, and
// blocks until the connection has ended.
#pragma once

#include <string>

#include "net/connection_socket.h"
#include "net/http_exchange.h"
#include "net/http_limits.h"

namespace tavro::net {

// Serves the connection on `socket` and closes it. `received` holds the
// bytes of the request read already (from its start); the socket's deadline
// bounds the reading of the rest. The session's own
// answers: a method other than GET, HEAD or POST gets 200 with an empty body
// and never reaches `handler`; an "Authorization" header with a scheme other
// than Basic closes the connection without any response. Every response
// carries "Connection: close". Errors of the connection end it quietly.
void ServeHttpSession(ConnectionSocket socket, std::string received, const HttpHandler& handler,
                      const HttpLimits& limits);

}  // namespace tavro::net
