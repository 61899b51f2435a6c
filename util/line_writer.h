// Lines for an output that may be slow or take nothing at all (a pipe nobody
// reads, a terminal whose output is stopped): any thread hands a line over
// without waiting, and one thread of the writer's own passes the lines on to
// the output, one at a time, in the order they were handed over. An output
// that takes the lines, however slowly, loses none. One that takes nothing
// (its current line has been on its way for a while) has lines wait up to a
// limit; beyond it a new line is dropped. No caller ever waits for the
// output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tavro {

class LineWriter {
 public:
  // Receives one line (its line end included) at a time, on the writer's
  // thread only; it may block for as long as its output does.
  using Output = std::function<void(std::string_view text)>;

  // Starts the writer's thread. Once the output has spent `stuck_after` on
  // one line, lines handed over wait only while at most `max_waiting_bytes`
  // wait already. Throws std::system_error when the thread cannot be made.
  LineWriter(Output output, std::size_t max_waiting_bytes, std::chrono::milliseconds stuck_after);

  // Passes on every line still waiting, then ends the thread: it waits for
  // the output to take them.
  ~LineWriter();

  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Hands `text` over, or drops it when the output takes nothing and the
  // lines waiting already fill the limit. Any thread; never waits for the
  // output.
  void Write(std::string text);

  // Waits until every line handed over so far has been passed on and the
  // output has returned. Any thread but the writer's.
  void Flush();

 private:
  void Run();
  bool OutputStuck() const;  // QueueLock held

  using Clock = std::chrono::steady_clock;

  const Output Destination;
  const std::size_t MaxWaitingBytes;
  const std::chrono::milliseconds StuckAfter;

  std::mutex QueueLock;  // guards the fields below
  std::condition_variable LineWaiting;  // a line was handed over, or Ending set
  std::condition_variable AllPassedOn;  // Waiting emptied and the output returned
  std::deque<std::string> Waiting;      // handed over, not yet passed on
  std::size_t WaitingBytes = 0;         // the sizes of the lines in Waiting
  bool Passing = false;                 // the output has a line now
  Clock::time_point PassingSince;       // when the output was given it
  bool Ending = false;                  // set by the destructor

  std::thread Writer;  // last: it starts once everything above is ready
};

}  // namespace tavro
