// Serves the test page from its own origin (http://localhost on a free
// port), loads it in headless Chromium with a fresh profile, waits for the
// page's results and writes them, with what the browser itself reported,
// to a JSON file; takes a screenshot of the page.
//
//   node run-page.mjs --modules DIR --page DIR --chromium PATH --home DIR
//                     --profile DIR --screenshot FILE --results FILE
//                     [--page-certificate FILE --page-key FILE]
//                     [--public-origin [--allow-local-network]]
//
// With a certificate the page is served over HTTPS. --public-origin makes
// the browser take the page's server for a public address, as for a web
// application on the Internet; --allow-local-network grants such a page the
// permission that the user otherwise gives in a prompt.
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { parseArgs } from 'node:util';

const REQUIRED = ['modules', 'page', 'chromium', 'home', 'profile', 'screenshot', 'results'];
const { values: options } = parseArgs({
  options: {
    ...Object.fromEntries(REQUIRED.map((name) => [name, { type: 'string' }])),
    'page-certificate': { type: 'string' },
    'page-key': { type: 'string' },
    'public-origin': { type: 'boolean', default: false },
    'allow-local-network': { type: 'boolean', default: false },
  },
});
for (const name of REQUIRED) {
  if (!options[name]) throw new Error(`--${name} is missing`);
}

// playwright-core lives in the build folder, not beside this script.
const { chromium } = createRequire(join(options.modules, 'package.json'))('playwright-core');

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
const PAGE_TIMEOUT_MS = 60000;

async function servePage(folder, certificateFile, keyFile) {
  const serve = async (request, response) => {
    const path = normalize(new URL(request.url, 'http://localhost').pathname);
    const type = CONTENT_TYPES[extname(path)];
    try {
      if (!type || path.includes('..')) throw new Error('not served');
      const body = await readFile(join(folder, path));
      response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  };
  const server = certificateFile ?
    createHttpsServer({ cert: await readFile(certificateFile), key: await readFile(keyFile) }, serve) :
    createHttpServer(serve);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const server = await servePage(options.page, options['page-certificate'], options['page-key']);
const pagePort = server.address().port;
const addressSpace = options['public-origin'] ?
  [`--ip-address-space-overrides=127.0.0.1:${pagePort}=public`] : [];
// The browser finds its certificate database under HOME (.pki/nssdb).
const context = await chromium.launchPersistentContext(options.profile, {
  executablePath: options.chromium,
  headless: true,
  args: [...CHROMIUM_FLAGS, ...addressSpace],
  env: { ...process.env, HOME: options.home },
  viewport: { width: 1100, height: 800 },
});
if (options['allow-local-network']) await context.grantPermissions(['local-network-access']);
const browserMessages = [];
const failedRequests = [];
try {
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (message) => browserMessages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => browserMessages.push({ type: 'pageerror', text: String(error) }));
  page.on('requestfailed', (request) => failedRequests.push(
      { method: request.method(), url: request.url(), error: request.failure()?.errorText ?? '' }));
  const origin = `${options['page-certificate'] ? 'https' : 'http'}://localhost:${pagePort}`;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.pageResults?.done === true, null,
      { timeout: PAGE_TIMEOUT_MS });
  const pageResults = await page.evaluate(() => window.pageResults);
  await page.screenshot({ path: options.screenshot, fullPage: true });
  await writeFile(options.results, JSON.stringify(
      { origin, page: pageResults, browserMessages, failedRequests }, null, 2));
} finally {
  await context.close();
  server.close();
}
