// Lets commands run one at a time, each in its turn: in the order in which
// they asked for it. A command waits, without limit, until every command
// that asked before it has ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavro {

class CommandQueue {
 public:
  // A command's turn: from WaitForTurn until it is destroyed, which lets the
  // next command run.
  class Turn {
   public:
    ~Turn() { Queue.EndTurn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    friend class CommandQueue;
    explicit Turn(CommandQueue& queue) : Queue(queue) {}
    CommandQueue& Queue;
  };

  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Waits until every command that asked before has ended its turn. Any
  // thread.
  [[nodiscard]] Turn WaitForTurn();

  // For tests: how many commands wait for their turn now.
  std::size_t Waiting() const;

 private:
  void EndTurn();

  mutable std::mutex TicketLock;  // guards the two tickets
  std::condition_variable TurnEnded;
  std::uint64_t NextTicket = 0;  // the ticket of the next command to ask
  std::uint64_t Serving = 0;     // the ticket whose command may run
};

}  // namespace tavro
