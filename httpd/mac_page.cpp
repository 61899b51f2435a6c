/*
 * Fills a fixed page with the two values and leaves the choice between reloading and reporting to
 * the browser, where init() runs once the body has loaded.
 */
#include "httpd/mac_page.h"

#include "httpd/page_text.h"

namespace tavro {

// Line 5 ends in one space and line 14 is eight spaces: part of the page's
// fixed text.
std::string MacPage(const std::string& title, const std::string& mac_text) {
  // The MAC text goes in twice: with "MacAddress" the script's test holds and the page reloads,
  // with another text the enclosing page's setMacAddress receives it.
  return JoinLines({
      "<html>",
      "  <head>",
      "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />",
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1 user-scalable=no\">",
      "    <title>" + title + "</title> ",
      "    <script>",
      "      function init()",
      "      {",
      "        var mac = \"" + mac_text + "\";",
      "        if (mac == \"" + std::string(kMacPlaceholder) + "\")",
      "          setTimeout(\"document.location.reload();\", 2000);",
      "        else",
      "          parent.setMacAddress(\"" + mac_text + "\");",
      "        ",
      "      }",
      "    </script>",
      "  </head>",
      "  <body onload=\"init()\">",
      "  </body>",
      "</html>",
  });
}

}  // namespace tavro
