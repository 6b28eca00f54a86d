// What a signing web application does with the local agent: form-encoded
// POST bodies through fetch, answers read as text, a WebSocket per port.
// Every step's outcome lands in window.pageResults for the test and in the
// table for the screenshot.

const AGENTS = {
  http: 'http://127.0.0.1:14010',
  https: 'https://127.0.0.1:14410',
};

const ECHO_MESSAGE = 'Xin chào từ trang ký số';
const WRONG_SESSION = '0123456789abcdef0123456789abcdef';

function formBody(fields) {
  return Object.entries(fields)
      .map(([name, value]) => `${name}=${encodeURIComponent(value)}`)
      .join('&');
}

// The answer as the page reads it; `bom` tells whether the bytes began with
// the UTF-8 byte-order mark, which text decoding drops.
async function read(response) {
  const bytes = new Uint8Array(await response.arrayBuffer());
  const bom = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  return { status: response.status, bom, text: new TextDecoder().decode(bytes) };
}

async function post(base, path, fields = {}) {
  const response = await fetch(base + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
    body: formBody(fields),
  });
  return read(response);
}

// A GET answer carries no Access-Control-Allow-Origin line, so the browser
// does not hand it to a page of another origin.
async function get(base, path) {
  return read(await fetch(base + path));
}

function echo(url, message) {
  return new Promise((resolve) => {
    const socket = new WebSocket(url);
    const timer = setTimeout(() => {
      socket.close();
      resolve({ error: 'no answer within 5 s' });
    }, 5000);
    socket.onopen = () => socket.send(message);
    socket.onmessage = (event) => {
      clearTimeout(timer);
      socket.close();
      resolve({ text: event.data });
    };
    socket.onerror = () => {
      clearTimeout(timer);
      resolve({ error: 'WebSocket error' });
    };
  });
}

function show(port, step, outcome) {
  const row = document.createElement('tr');
  row.className = outcome.error ? 'failed' : 'passed';
  const seen = outcome.error ? outcome.error : JSON.stringify(outcome.text);
  for (const [value, cell] of [[port, 'port'], [step, 'step'], [seen, 'seen'],
    [outcome.error ? '✗' : '✓', 'state']]) {
    const td = document.createElement('td');
    td.className = cell;
    td.textContent = value;
    row.appendChild(td);
  }
  document.getElementById('steps').appendChild(row);
}

// One step: its outcome, or the error the browser gave, never a throw.
async function step(run, port, name, action) {
  let outcome;
  try {
    outcome = await action();
  } catch (error) {
    outcome = { error: `${error.name}: ${error.message}` };
  }
  run[name] = outcome;
  show(port, name, outcome);
  return outcome;
}

// Opening a session and reading a failure's code, as every page does first.
async function sessionSteps(run, port, base) {
  const session = (await step(run, port, 'getSession', () => post(base, '/getSession'))).text;
  await step(run, port, 'uploadInfoWithWrongSession', () => post(base, '/setUploadInfo',
      { sessionID: WRONG_SESSION, url: 'https://example.invalid/upload', fileSize: '1000' }));
  await step(run, port, 'lastErrAfterWrongSession', () => post(base, '/getLastErr'));
  return session ?? '';
}

// What the browser lets a page of another origin do besides POST.
async function browserRuleSteps(run, port, base) {
  await step(run, port, 'getWithoutCors', () => get(base, '/getLastErr'));
  await step(run, port, 'webSocket', () => echo(base.replace(/^http/, 'ws') + '/', ECHO_MESSAGE));
}

async function agentRun(port, base) {
  const run = { base };
  await sessionSteps(run, port, base);
  await browserRuleSteps(run, port, base);
  return run;
}

async function main() {
  const results = { runs: {} };
  for (const [port, base] of Object.entries(AGENTS)) {
    results.runs[port] = await agentRun(port, base);
  }
  results.done = true;
  window.pageResults = results;
}

main();
