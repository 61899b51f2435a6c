// One HTTP connection from its first byte to its close: read one request
// within the limits and the deadline, pass it to the handler, write the
// response, close. It runs on the calling thread and blocks until the
// connection has ended.
#pragma once

#include "net/connection_socket.h"
#include "net/http_limits.h"

namespace tavro::net {

// Serves the connection on `socket` and closes it. The session's own
// answers: a method other than GET, HEAD or POST gets 200 with an empty body
// and never reaches `handler`; an "Authorization" header with a scheme other
// than Basic closes the connection without any response. Every response
// carries "Connection: close". Errors of the connection end it quietly.
void ServeHttpSession(ConnectionSocket socket, const HttpHandler& handler, const HttpLimits& limits);

}  // namespace tavro::net
