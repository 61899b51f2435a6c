// s20sim: plays one "S20" socket. See --help.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_listener.h"
#include "net/udp_sender.h"
#include "tools/s20sim/datagram_log.h"
#include "tools/s20sim/options.h"
#include "tools/s20sim/simulated_socket.h"
#include "util/console.h"

namespace tavro::sim {
namespace {

// A signal handler may safely write only a type like this one; Run polls it every 50 ms instead of
// doing any work in the handler.
volatile std::sig_atomic_t StopRequested = 0;

extern "C" void RequestStop(int) { StopRequested = 1; }

// Sends every datagram of a response to the asker's address at the device
// port: from the listener's own port, or from --reply-port.
class Responder {
 public:
  // Keeps references, so the options and the listener must outlive this object; Run declares the
  // listener first for that reason.
  Responder(const Options& options, net::UdpListener& listener) : Settings(options), Listener(listener) {
    if (options.ReplyPort) OtherPort = std::make_unique<net::UdpSender>(*options.ReplyPort);
  }

  void Send(const std::string& address, const std::vector<Bytes>& datagrams) {
    for (const Bytes& datagram : datagrams) {
      // Caught per datagram, so a failed send is reported and the remaining datagrams of the
      // response still go out.
      try {
        if (OtherPort) {
          OtherPort->SendTo(address, Settings.Port, datagram);
        } else {
          Listener.ReplyTo(address, Settings.Port, datagram);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "s20sim: %s\n", error.what());
      }
    }
  }

 private:
  const Options& Settings;
  net::UdpListener& Listener;
  std::unique_ptr<net::UdpSender> OtherPort;  // used only on the receiving thread
};

// The listener is constructed and started before the ready line is printed, so a test that waits
// for that line can send at once. The callback uses the log, socket and responder of this frame by
// reference. A constructor that throws ends up in main as exit code 1.
int Run(const Options& options) {
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  DatagramLog log(options.LogPath);
  SimulatedSocket socket(options);
  net::UdpListener listener(options.Port);
  Responder responder(options, listener);
  listener.Start([&](std::span<const std::uint8_t> bytes, const std::string& source, std::uint16_t source_port) {
    // Logged before the socket decides, so dropped and ignored datagrams appear in the log too.
    log.Write(bytes, source, source_port);
    const Response response = socket.Answer(bytes);
    // Waits only when there is something to send, once per response and not per datagram. The
    // sleep holds up the callback itself.
    if (!response.Datagrams.empty() && options.DelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.DelayMs));
    }
    responder.Send(source, response.Datagrams);
    if (!options.Quiet) WriteLine(response.Summary + " (from " + source + ":" + std::to_string(source_port) + ")");
  });
  WriteLine("s20sim ready");
  while (StopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.Close();
  FlushConsole();
  return 0;
}

}  // namespace
}  // namespace tavro::sim

int main(int argc, char** argv) {
  using namespace tavro::sim;
  Options options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "s20sim: %s\nTry \"s20sim --help\".\n", error.what());
    return 2;
  }
  // Handled before Run, so asking for help binds no port and opens no log.
  if (options.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "s20sim: %s\n", error.what());
    return 1;
  }
}
