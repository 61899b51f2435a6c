// Opens TavroCtl's help page in headless Chromium and checks what its scripts
// do there. Driven by help_page_browser_test.cpp, which reads its lines:
//
//   node help_page.mjs URL SCREENSHOT [CHROMIUM]
//
//   "loaded"   the page has loaded, every "localhost" reads as the host of URL,
//              and the example links still carry the "MacAddress" placeholder;
//   "mac MAC"  the hidden MAC frame has since put the address MAC into the
//              example links, and nowhere else;
//   "mac ok"   the full page is in SCREENSHOT; the exit code is then 0;
//   "error: ..." a check failed; the exit code is then 1.
//
// The browser never leaves this process: it is closed, and its profile folder
// removed, on every path, including SIGTERM and SIGINT.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Generous, for a machine under load: the MAC address itself comes within one
// scan and one reload of the frame, about three seconds.
const kLaunchTimeoutMs = 90000;
const kLoadTimeoutMs = 60000;
const kMacWaitMs = 30000;
const kMacPattern = /^[0-9A-F]{2}(-[0-9A-F]{2}){5}$/;

// Chromium runs as root inside a network namespace with no way out: no
// sandbox (root), no GPU, and none of the background traffic it would
// otherwise try at every start. `headless: true` adds --headless, which is
// the new headless mode in the Chromium that Debian ships.
const kChromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--no-proxy-server',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--dns-prefetch-disable',
];

class CheckFailed extends Error {}

function Expect(condition, what) {
  if (!condition) throw new CheckFailed(what);
}

function ExpectEqual(actual, expected, what) {
  Expect(actual === expected, `${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// What the page shows that the scripts change: the usage line, the
// description of the MAC field and the three example links.
async function ReadPage(page) {
  return page.evaluate(() => {
    const steps = Array.from(document.querySelectorAll('div.step1'), (div) => div.textContent);
    const links = Array.from(document.querySelectorAll('#example a'), (a) => ({
      href: a.getAttribute('href'),
      text: a.textContent,
    }));
    return {
      usage: steps.find((text) => text.includes('/Command')) ?? null,
      description: steps.find((text) => text.startsWith('MacAddress - ')) ?? null,
      links,
      bodyHasLocalhost: document.body.innerHTML.includes('localhost'),
    };
  });
}

function ExpectLinks(shown, base, mac) {
  ExpectEqual(shown.links.length, 3, 'number of example links');
  const expected = [`${base}/scan`, `${base}/on/${mac}`, `${base}/off/${mac}`];
  expected.forEach((address, i) => {
    ExpectEqual(shown.links[i].href, address, `target of example link ${i + 1}`);
    ExpectEqual(shown.links[i].text, address, `text of example link ${i + 1}`);
  });
}

// The lines outside the example block keep the placeholder whatever happens.
function ExpectOutsideUnchanged(shown, base) {
  ExpectEqual(shown.usage, `${base}/Command[/MacAddress]`, 'usage line');
  ExpectEqual(shown.description, 'MacAddress - MacAddress of WiFi socket', 'description line');
  Expect(!shown.bodyHasLocalhost, 'the body still names localhost');
}

async function CheckHelpPage(browser, url, screenshot) {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const response = await page.goto(url, { waitUntil: 'load', timeout: kLoadTimeoutMs });
  ExpectEqual(response?.status(), 200, 'status of the help page');
  // "load" fires after the body's onload handler, so init() has run.
  const base = `http://${new URL(url).host}`;
  const loaded = await ReadPage(page);
  ExpectOutsideUnchanged(loaded, base);
  ExpectLinks(loaded, base, 'MacAddress');
  console.log('loaded');

  // Now a socket may answer the scan; the MAC frame asks every two seconds.
  await page
    .waitForFunction(
      () => {
        const on = document.querySelector('#example a[href*="/on/"]');
        return on !== null && !on.getAttribute('href').endsWith('/MacAddress');
      },
      null,
      { timeout: kMacWaitMs, polling: 100 },
    )
    .catch((error) => {
      if (error?.name !== 'TimeoutError') throw error;
      throw new CheckFailed(`no MAC address reached the example links within ${kMacWaitMs / 1000} s`);
    });
  const filled = await ReadPage(page);
  const mac = filled.links[1]?.href.split('/').pop() ?? '';
  Expect(kMacPattern.test(mac), `the MAC address in the example links has the wrong form: ${mac}`);
  ExpectLinks(filled, base, mac);
  ExpectOutsideUnchanged(filled, base);
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`mac ${mac}`);
  console.log('mac ok');
}

async function Main() {
  const [url, screenshot, executable = '/usr/bin/chromium'] = process.argv.slice(2);
  if (!url || !screenshot) {
    console.log('error: usage: node help_page.mjs URL SCREENSHOT [CHROMIUM]');
    return 2;
  }
  const profile = mkdtempSync(join(tmpdir(), 'tavro-chromium-'));
  let browser = null;
  // A signal and the end of the checks may both close: the first one does.
  let closing = null;
  const close = () =>
    (closing ??= (async () => {
      if (browser) await browser.close().catch(() => {});
      try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      } catch (error) {
        console.error(`cannot remove ${profile}: ${error.message}`);
      }
    })());
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.once(signal, () => close().finally(() => process.exit(128 + (signal === 'SIGTERM' ? 15 : 2))));
  }
  try {
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: executable,
      headless: true,
      timeout: kLaunchTimeoutMs,
      args: kChromiumFlags,
      viewport: { width: 900, height: 700 },
      handleSIGTERM: false,
      handleSIGINT: false,
    });
    await CheckHelpPage(browser, url, screenshot);
    return 0;
  } catch (error) {
    const text = error instanceof CheckFailed ? error.message : String(error?.stack ?? error);
    console.log(`error: ${text.split('\n').join(' | ')}`);
    return 1;
  } finally {
    await close();
  }
}

process.exitCode = await Main();
