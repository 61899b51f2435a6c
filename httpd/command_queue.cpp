#include "httpd/command_queue.h"

namespace tavro {

CommandQueue::Turn CommandQueue::WaitForTurn() {
  std::unique_lock<std::mutex> lock(TicketLock);
  const std::uint64_t ticket = NextTicket++;
  TurnEnded.wait(lock, [&] { return Serving == ticket; });
  return Turn(*this);
}

std::size_t CommandQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(TicketLock);
  // The command holding ticket Serving runs, when it has been given out.
  return NextTicket > Serving ? static_cast<std::size_t>(NextTicket - Serving - 1) : 0;
}

void CommandQueue::EndTurn() {
  {
    std::lock_guard<std::mutex> lock(TicketLock);
    ++Serving;
  }
  TurnEnded.notify_all();
}

}  // namespace tavro
