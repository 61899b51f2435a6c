// What a client got back from one exchange: the bytes, exactly as the server
// sent them, and how the connection ended.
#pragma once

#include <chrono>
#include <string>

namespace tavro::test {

struct RawReply {
  std::string Bytes;                   // everything the server sent
  bool Closed = false;                 // the server ended the connection, with a close or a reset, in time
  bool Reset = false;                  // it ended the connection with a reset
  std::chrono::milliseconds After{0};  // when it ended it, counted from the start of sending; 0 unless Closed

  // The time allowed passed with the connection still open.
  bool TimedOut() const { return !Closed; }
};

}  // namespace tavro::test
