/*
 * Checks the text HelpPage returns against a second copy of the page that is built here line by
 * line. ExpectedHelpPage lists the lines with the title, port and MAC already in place, Render
 * joins them into one string, and the parameterised test compares whole strings, so a single
 * changed space, quote or line end fails it. A separate test searches one page for the spots where
 * the placeholder has to remain and those where a real MAC has to stand.
 */
#include "httpd/help_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

// One line of the page as its layout describes it: the spaces that open it,
// its text, and whether one space closes it.
struct Line {
  // Must not be negative: Render casts it to std::size_t, which would turn -1 into an impossibly
  // long string of spaces.
  int Indent;
  std::string Text;
  // Has a default so that most rows can stop after the text; rows whose line ends in a space say
  // so explicitly.
  bool TrailingSpace = false;
};

// Joins the lines in order, each ended by CR LF, the last one included. For example {4, "<style>",
// true} becomes four spaces, "<style>", one space and CR LF.
std::string Render(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) {
    text += std::string(static_cast<std::size_t>(line.Indent), ' ') + line.Text + (line.TrailingSpace ? " " : "") +
            "\r\n";
  }
  return text;
}

// Takes the port as text, so that HelpPage's own number formatting is tested and not repeated. The
// port goes in seven times and the MAC four times, since each example link shows its address in
// the href and again as its text.
std::vector<Line> ExpectedHelpPage(const std::string& title, const std::string& port, const std::string& mac) {
  const std::string site = "https://tavroctl.example.org/";
  // Raw literals keep the quotes of the markup readable. The body line needs the "~" delimiter
  // because its text contains a parenthesis followed by a quote, which would end a plain raw
  // literal early.
  return {
      {0, "<html>"},
      {2, "<head>"},
      {4, R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />)"},
      {4, R"(<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1 user-scalable=no">)"},
      {4, "<title>" + title + "</title>", true},
      {4, "<style>", true},
      {6, ".title{", true},
      {8, "margin-bottom:8px;", true},
      {6, "}", true},
      {6, ".section{", true},
      {8, "margin-top:20px;", true},
      {8, "margin-bottom:8px;", true},
      {6, "}", true},
      {6, ".step1{", true},
      {8, "margin-left:20px;", true},
      {6, "}", true},
      {6, ".command{", true},
      {8, "margin-left:114px;", true},
      {6, "}", true},
      {6, ".copyright{", true},
      {8, "margin-left:300px;", true},
      {6, "}", true},
      {4, "</style>"},
      {4, "<script>"},
      {6, "function init()"},
      {6, "{"},
      {8, "document.body.innerHTML = document.body.innerHTML.replace(/localhost/g, document.domain);"},
      {6, "}"},
      {6, "function setMacAddress(MacAddress)"},
      {6, "{"},
      {8, R"(var example = document.getElementById("example");)"},
      {8, "example.innerHTML = example.innerHTML.replace(/MacAddress/g, MacAddress);"},
      {6, "}"},
      {4, "</script>"},
      {2, "</head>"},
      {2, R"~(<body onload="init()">)~"},
      {4, R"(<div class="title">)" + title + "</div>"},
      {4, R"(<div class="copyright"><a href=")" + site + R"(" target="_blank">)" + site + "</a></div>"},
      {4, R"(<div class="section">Supported models:</div>)"},
      {6, R"(<div class="step1">S20</div>)"},
      {4, R"(<div class="section">Usage:</div>)"},
      {4, R"(<div class="step1">http://localhost:)" + port + "/Command[/MacAddress]</div>", true},
      {4, R"(<div class="section">Description:</div>)"},
      {4, R"(<div class="step1">Command - <b>scan</b>/<b>on</b>/<b>off</b></div>)"},
      {4, R"(<div class="command"><b>scan</b> - Scans the WiFi socket</div>)"},
      {4, R"(<div class="command"><b>on</b> - Turns the WiFi socket On</div>)"},
      {4, R"(<div class="command"><b>off</b> - Turns the WiFi socket Off</div>)"},
      {4, R"(<div class="step1">MacAddress - MacAddress of WiFi socket</div>)"},
      {4, R"(<div class="section">Example:</div>)"},
      {6, R"(<div id="example">)", true},
      {8, R"(<div class="step1"><a href="http://localhost:)" + port + R"(/scan" target="_blank">http://localhost:)" +
              port + "/scan</a></div>",
       true},
      {8, R"(<div class="step1"><a href="http://localhost:)" + port + "/on/" + mac +
              R"(" target="_blank">http://localhost:)" + port + "/on/" + mac + "</a></div>",
       true},
      {8, R"(<div class="step1"><a href="http://localhost:)" + port + "/off/" + mac +
              R"(" target="_blank">http://localhost:)" + port + "/off/" + mac + "</a></div>",
       true},
      {6, "</div>"},
      {4, R"(<iframe src="./mac" width="0" height="0" frameborder="0"></iframe>)"},
      {2, "</body>"},
      {0, "</html>"},
  };
}

struct HelpPageCase {
  std::string Title;
  std::int32_t Port;
  // Port written by hand in decimal, the independent expectation for how Port is printed.
  std::string PortText;
  std::string Mac;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HelpPageCase.
void PrintTo(const HelpPageCase& c, std::ostream* out) { *out << c.Title << ", " << c.Port << ", " << c.Mac; }

class HelpPageTest : public testing::TestWithParam<HelpPageCase> {};

TEST_P(HelpPageTest, MatchesTheLayoutByteForByte) {
  const HelpPageCase& c = GetParam();
  const std::vector<Line> expected = ExpectedHelpPage(c.Title, c.PortText, c.Mac);
  // Stops before the comparison when a row was added or lost in the table, so that such a slip is
  // not taken for a wrong page.
  ASSERT_EQ(expected.size(), 57u) << "the expectation itself is off";
  EXPECT_EQ(HelpPage(c.Title, c.Port, c.Mac), Render(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Values, HelpPageTest,
    testing::Values(HelpPageCase{"TavroCtl v1.0.0.0", 8080, "8080", "MacAddress"},
                    HelpPageCase{"TavroCtl v1.0.0.0", 8080, "8080", "7A-76-19-0B-94-28"},
                    HelpPageCase{"Tavro Ctl v65535.0.1.2", 1, "1", "7A-76-19-0B-94-28"},
                    // Values go in unescaped, and the port as a signed decimal.
                    HelpPageCase{"<b>&</b>", -5, "-5", "a\"b"}, HelpPageCase{"", 70000, "70000", ""}));

TEST(HelpPage, PlaceholderStaysOutsideTheExampleBlock) {
  const std::string page = HelpPage("T", 80, "7A-76-19-0B-94-28");
  EXPECT_NE(page.find("/Command[/MacAddress]"), std::string::npos);
  EXPECT_NE(page.find("MacAddress - MacAddress of WiFi socket"), std::string::npos);
  // The quote and " target" after the MAC tie the match to the href; in the visible text "</a>"
  // follows instead.
  EXPECT_NE(page.find("http://localhost:80/on/7A-76-19-0B-94-28\" target"), std::string::npos);
  EXPECT_EQ(page.find("/on/MacAddress"), std::string::npos);
  EXPECT_EQ(page.find("/off/MacAddress"), std::string::npos);
}

}  // namespace
}  // namespace tavro
