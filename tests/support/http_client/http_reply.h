// One HTTP response as the tests see it: the bytes a server sent, taken apart
// into status line, headers and body.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::test {

struct HttpReply {
  std::string Raw;                                  // every byte received
  bool HasHead = false;                             // Raw holds a whole head, up to the empty line
  std::string StatusLine;                           // "HTTP/1.1 200 OK"
  int Status = 0;                                   // 200; 0 unless the status line has three digits there
  std::multimap<std::string, std::string> Headers;  // names in lower case; equal names in the order received
  std::vector<std::string> MalformedLines;          // head lines that are no "name: value"
  std::string Body;                                 // everything after the head

  // The first value of the header; nullopt when there is none.
  std::optional<std::string> Header(const std::string& lower_case_name) const;
  bool HasHeader(const std::string& lower_case_name) const;
};

// Takes the bytes of one response apart. Bytes without a whole head give a
// reply with HasHead false and only Raw set.
HttpReply ParseReply(std::string_view raw);

}  // namespace tavro::test
