/*
 * Cuts a response at its first empty line into head and body, then walks the head line by line:
 * the first line gives the status, and each later one goes to AddHeaderLine, which files it as a
 * header or as malformed. Names are stored in lower case and lookups compare exactly, so a caller
 * must ask in lower case too.
 */
#include "tests/support/http_client/http_reply.h"

#include <algorithm>
#include <cctype>

namespace tavro::test {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The status code of "HTTP/1.1 200 OK"; 0 when the three characters after
// the version are not digits.
int StatusCode(std::string_view status_line) {
  constexpr std::size_t kCodeStart = 9;  // after "HTTP/1.1 "
  // Twelve characters are needed: "HTTP/1.1 200" just fits, "HTTP/1.1 20" gives 0.
  if (status_line.size() < kCodeStart + 3) return 0;
  int code = 0;
  for (std::size_t i = kCodeStart; i < kCodeStart + 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(status_line[i]))) return 0;
    code = code * 10 + (status_line[i] - '0');
  }
  return code;
}

// Splits at the first colon, so "Host: a:80" keeps "a:80" as its value. Only leading spaces are
// dropped from a value.
void AddHeaderLine(std::string_view line, HttpReply& reply) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    reply.MalformedLines.emplace_back(line);
    return;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  reply.Headers.emplace(LowerCase(line.substr(0, colon)), std::string(value));
}

}  // namespace

std::optional<std::string> HttpReply::Header(const std::string& lower_case_name) const {
  // Equal names keep their order, so the lower bound is the first received.
  const auto found = Headers.lower_bound(lower_case_name);
  if (found == Headers.end() || found->first != lower_case_name) return std::nullopt;
  return found->second;
}

bool HttpReply::HasHeader(const std::string& lower_case_name) const { return Headers.count(lower_case_name) > 0; }

HttpReply ParseReply(std::string_view raw) {
  HttpReply reply;
  reply.Raw = std::string(raw);
  const std::size_t head_end = raw.find(kHeadEnd);
  if (head_end == std::string_view::npos) return reply;
  reply.HasHead = true;
  reply.Body = std::string(raw.substr(head_end + kHeadEnd.size()));
  const std::string_view head = raw.substr(0, head_end);
  std::size_t line_start = 0;
  for (bool first = true; line_start <= head.size(); first = false) {
    // The last line has no line end inside the head, so find gives npos and the head's size is
    // taken instead. With the lines "HTTP/1.1 200 OK" and "A: b" the ends are 15 and 21, and the
    // next start, 23, ends the loop.
    const std::size_t line_end = std::min(head.find(kLineEnd, line_start), head.size());
    const std::string_view line = head.substr(line_start, line_end - line_start);
    if (first) {
      reply.StatusLine = std::string(line);
      reply.Status = StatusCode(line);
    } else {
      AddHeaderLine(line, reply);
    }
    line_start = line_end + kLineEnd.size();
  }
  return reply;
}

}  // namespace tavro::test
