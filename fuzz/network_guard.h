// A refusal to run anywhere but in an empty network namespace. The fuzz
// targets that open sockets call it first: a device worker must never send
// from the machine's own network, and a namespace made with `unshare --net`
// holds nothing but its loopback device.
#pragma once

namespace tavro::fuzz {

// Returns when the calling process's network namespace has no interface other
// than "lo"; otherwise prints why and ends the process with exit code 2.
void RequireEmptyNetworkNamespace();

}  // namespace tavro::fuzz
