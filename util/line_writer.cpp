/*
 * Moves lines from calling threads to a possibly slow output through a queue. Write appends under
 * QueueLock, and Run takes the lines off in order on the writer's own thread. Run also marks each
 * output call with Passing and PassingSince, from which Write judges whether the output is stuck
 * and Flush whether it is done.
 */
#include "util/line_writer.h"

namespace tavro {

LineWriter::LineWriter(Output output, std::size_t max_waiting_bytes, std::chrono::milliseconds stuck_after)
    : Destination(std::move(output)),
      MaxWaitingBytes(max_waiting_bytes),
      StuckAfter(stuck_after),
      Writer([this] { Run(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    Ending = true;
  }
  LineWaiting.notify_one();
  Writer.join();
}

void LineWriter::Write(std::string text) {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    // Size alone drops nothing: with a limit of 100, 95 bytes waiting and a 10-byte line, the line
    // is still queued unless the current one has been passing for StuckAfter.
    if (WaitingBytes + text.size() > MaxWaitingBytes && OutputStuck()) return;
    WaitingBytes += text.size();
    Waiting.push_back(std::move(text));
  }
  LineWaiting.notify_one();
}

void LineWriter::Flush() {
  std::unique_lock<std::mutex> lock(QueueLock);
  AllPassedOn.wait(lock, [this] { return Waiting.empty() && !Passing; });
}

bool LineWriter::OutputStuck() const { return Passing && Clock::now() - PassingSince >= StuckAfter; }

// The output is called without the lock, so that lines can be handed over
// while it blocks.
void LineWriter::Run() {
  std::unique_lock<std::mutex> lock(QueueLock);
  for (;;) {
    LineWaiting.wait(lock, [this] { return !Waiting.empty() || Ending; });
    // Ending wakes the wait, but only an empty queue ends the loop, so lines still waiting go out
    // before the destructor's join returns.
    if (Waiting.empty()) return;
    std::string text = std::move(Waiting.front());
    Waiting.pop_front();
    WaitingBytes -= text.size();
    Passing = true;
    PassingSince = Clock::now();
    lock.unlock();
    try {
      Destination(text);
    } catch (...) {
      // The line is lost; the next ones still go out.
    }
    lock.lock();
    Passing = false;
    if (Waiting.empty()) AllPassedOn.notify_all();
  }
}

}  // namespace tavro
