// The commands that wait for their turn, oldest first, and never more than a
// fixed number of them. The listener's threads push each command as its
// request arrives; the server's command thread takes them one at a time, so
// they run in the order they came and never side by side. A command that
// finds the queue full is refused at once: a switch must not happen minutes
// after anyone asked for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http_exchange.h"

namespace tavro {

class CommandQueue {
 public:
  using Command = std::shared_ptr<net::HttpExchange>;

  // At most `depth` commands wait at once.
  explicit CommandQueue(std::size_t depth) : Depth(depth) {}
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Puts `command` behind those that wait; false, and nothing kept, when
  // `depth` of them wait already or the queue is closed. Any thread; never
  // waits for the lock longer than another push or take.
  [[nodiscard]] bool Push(Command command);

  // Waits for the oldest command and takes it out of the queue; empty once
  // the queue is closed. Any thread.
  Command Take();

  // Ends every Take, now and later, and gives back the commands that still
  // wait, oldest first, for their requests to be answered. Any thread.
  std::vector<Command> Close();

  // How many commands wait now (the one being run is no longer among them).
  std::size_t Waiting() const;

 private:
  const std::size_t Depth;
  mutable std::mutex QueueLock;  // guards Queue and Closed
  std::condition_variable CommandCame;
  std::deque<Command> Queue;
  bool Closed = false;
};

}  // namespace tavro
