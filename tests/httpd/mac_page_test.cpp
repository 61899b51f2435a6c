/*
 * Compares the string MacPage returns with the same page spelled out in full, for a small table of
 * titles and MAC texts. Whole strings are compared, so spaces and line ends count as well.
 */
#include "httpd/mac_page.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace {

// The page written out in full, as it goes on the wire.
std::string ExpectedMacPage(const std::string& title, const std::string& mac) {
  // The viewport tag is split over two literals but is one line of the page. The space after
  // "</title>" and the line of eight spaces belong to the page. In the script the placeholder
  // "MacAddress" means a reload after 2000 ms; any other text is passed to the parent's
  // setMacAddress.
  return "<html>\r\n"
         "  <head>\r\n"
         "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1 "
         "user-scalable=no\">\r\n"
         "    <title>" + title + "</title> \r\n"
         "    <script>\r\n"
         "      function init()\r\n"
         "      {\r\n"
         "        var mac = \"" + mac + "\";\r\n"
         "        if (mac == \"MacAddress\")\r\n"
         "          setTimeout(\"document.location.reload();\", 2000);\r\n"
         "        else\r\n"
         "          parent.setMacAddress(\"" + mac + "\");\r\n"
         "        \r\n"
         "      }\r\n"
         "    </script>\r\n"
         "  </head>\r\n"
         "  <body onload=\"init()\">\r\n"
         "  </body>\r\n"
         "</html>\r\n";
}

struct MacPageCase {
  std::string Title;
  std::string Mac;
};

void PrintTo(const MacPageCase& c, std::ostream* out) { *out << c.Title << ", " << c.Mac; }

class MacPageTest : public testing::TestWithParam<MacPageCase> {};

TEST_P(MacPageTest, MatchesTheLayoutByteForByte) {
  EXPECT_EQ(MacPage(GetParam().Title, GetParam().Mac), ExpectedMacPage(GetParam().Title, GetParam().Mac));
}

// The last two cases expect markup and quotes to go in unchanged, and empty values to leave the
// rest of the page as it is.
INSTANTIATE_TEST_SUITE_P(Values, MacPageTest,
                         testing::Values(MacPageCase{"TavroCtl v1.0.0.0", "MacAddress"},
                                         MacPageCase{"TavroCtl v1.0.0.0", "7A-76-19-0B-94-28"},
                                         MacPageCase{"x<y>", "a\"b"}, MacPageCase{"", ""}));

}  // namespace
}  // namespace tavro
