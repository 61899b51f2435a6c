/*
 * One mutex guards the hand-off from pushing threads to takers, and a condition variable wakes
 * those that wait. Closing is final, as nothing resets the flag. Commands still queued then go to
 * the caller of Close, not to a taker.
 */
#include "httpd/command_queue.h"

#include <utility>

namespace tavro {

bool CommandQueue::Push(Command command) {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    if (Closed || Queue.size() >= Depth) return false;
    Queue.push_back(std::move(command));
  }
  CommandCame.notify_all();
  return true;
}

CommandQueue::Command CommandQueue::Take() {
  std::unique_lock<std::mutex> lock(QueueLock);
  // The condition is tested under the lock, so a push made before the wait is not missed.
  CommandCame.wait(lock, [this] { return Closed || !Queue.empty(); });
  if (Closed) return {};
  Command oldest = std::move(Queue.front());
  Queue.pop_front();
  return oldest;
}

std::vector<CommandQueue::Command> CommandQueue::Close() {
  std::vector<Command> waiting;
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    Closed = true;
    waiting.assign(std::make_move_iterator(Queue.begin()), std::make_move_iterator(Queue.end()));
    Queue.clear();
  }
  CommandCame.notify_all();
  return waiting;
}

std::size_t CommandQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(QueueLock);
  return Queue.size();
}

}  // namespace tavro
