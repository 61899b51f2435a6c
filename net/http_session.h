// One HTTP connection from its accept to its close, as a chain of
// asynchronous steps on the connection's strand. Nothing in it waits: a step
// starts an operation and returns, and the operation's completion runs the
// next step on one of the listener's threads.
//
//   1. Read: the request head, then its body, within the limits; the read
//      deadline counts from the accept, so a client that sends nothing, or a
//      byte at a time, is closed unanswered once it has passed.
//   2. Check: a request that breaks a limit or cannot be read is refused
//      (431, 413, 400); an "Authorization" header with a scheme other than
//      Basic closes the connection unanswered; a method other than GET, HEAD
//      or POST gets an empty 200 without reaching the handler.
//   3. Handle: the handler gets the request as an exchange (net/http_exchange.h)
//      and answers through it, at once or later from another thread; the
//      response is handed back to the strand.
//   4. Write: the response, "Connection: close" and all, within the write
//      deadline; for HEAD without its body.
//   5. Close, once the response is written and the handler has let its
//      exchange go (a command hands over "close" first): at once, unless the
//      client sent more than its request (or was refused, and may still be
//      sending); then the connection stops sending, reads and drops what
//      still comes for a moment, and closes, so that the client reads its
//      response instead of a reset.
//
// While its request waits for an answer, the session is only its socket and
// a little state, kept alive by the exchange; it holds no thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "net/http_exchange.h"
#include "net/http_limits.h"

namespace tavro::net {

// Serves the accepted `socket`, whose executor must be a strand of the
// listener's io_context. `handler` and `limits` must outlive the io_context's
// threads; every exchange handed out must be let go before the io_context is
// destroyed.
void StartHttpSession(boost::asio::ip::tcp::socket socket, const HttpHandler& handler, const HttpLimits& limits);

}  // namespace tavro::net
