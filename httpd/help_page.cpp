/*
 * Builds the help page as fixed HTML with the title, port and MAC text placed in it. The rest of
 * the work happens in the browser: once loaded, the page's script rewrites its own body so that
 * the links name the host it was fetched from. A zero-size frame also requests ./mac from the same
 * server. The script's setMacAddress swaps the placeholder in the example block for an address;
 * the page's own text holds no call to it.
 */
#include "httpd/help_page.h"

#include "httpd/page_text.h"
#include "util/product.h"

namespace tavro {

// Several lines end in one space: part of the page's fixed text.
std::string HelpPage(const std::string& title, std::int32_t port, const std::string& mac_text) {
  const std::string site = kProductWebAddress;
  const std::string host = "http://localhost:" + std::to_string(port);
  // Each comma at the end of an entry ends one page line. Leaving one out between two plain
  // literals still compiles but merges both into a single line. The on and off links each span two
  // source lines yet are one entry, joined by "+".
  return JoinLines({
      "<html>",
      "  <head>",
      "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />",
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1 user-scalable=no\">",
      "    <title>" + title + "</title> ",
      "    <style> ",
      "      .title{ ",
      "        margin-bottom:8px; ",
      "      } ",
      "      .section{ ",
      "        margin-top:20px; ",
      "        margin-bottom:8px; ",
      "      } ",
      "      .step1{ ",
      "        margin-left:20px; ",
      "      } ",
      "      .command{ ",
      "        margin-left:114px; ",
      "      } ",
      "      .copyright{ ",
      "        margin-left:300px; ",
      "      } ",
      "    </style>",
      "    <script>",
      "      function init()",
      "      {",
      "        document.body.innerHTML = document.body.innerHTML.replace(/localhost/g, document.domain);",
      "      }",
      "      function setMacAddress(MacAddress)",
      "      {",
      "        var example = document.getElementById(\"example\");",
      "        example.innerHTML = example.innerHTML.replace(/MacAddress/g, MacAddress);",
      "      }",
      "    </script>",
      "  </head>",
      "  <body onload=\"init()\">",
      "    <div class=\"title\">" + title + "</div>",
      "    <div class=\"copyright\"><a href=\"" + site + "\" target=\"_blank\">" + site + "</a></div>",
      "    <div class=\"section\">Supported models:</div>",
      "      <div class=\"step1\">S20</div>",
      "    <div class=\"section\">Usage:</div>",
      "    <div class=\"step1\">" + host + "/Command[/MacAddress]</div> ",
      "    <div class=\"section\">Description:</div>",
      "    <div class=\"step1\">Command - <b>scan</b>/<b>on</b>/<b>off</b></div>",
      "    <div class=\"command\"><b>scan</b> - Scans the WiFi socket</div>",
      "    <div class=\"command\"><b>on</b> - Turns the WiFi socket On</div>",
      "    <div class=\"command\"><b>off</b> - Turns the WiFi socket Off</div>",
      "    <div class=\"step1\">MacAddress - MacAddress of WiFi socket</div>",
      "    <div class=\"section\">Example:</div>",
      "      <div id=\"example\"> ",
      "        <div class=\"step1\"><a href=\"" + host + "/scan\" target=\"_blank\">" + host + "/scan</a></div> ",
      "        <div class=\"step1\"><a href=\"" + host + "/on/" + mac_text + "\" target=\"_blank\">" + host + "/on/" +
          mac_text + "</a></div> ",
      "        <div class=\"step1\"><a href=\"" + host + "/off/" + mac_text + "\" target=\"_blank\">" + host + "/off/" +
          mac_text + "</a></div> ",
      "      </div>",
      "    <iframe src=\"./mac\" width=\"0\" height=\"0\" frameborder=\"0\"></iframe>",
      "  </body>",
      "</html>",
  });
}

}  // namespace tavro
