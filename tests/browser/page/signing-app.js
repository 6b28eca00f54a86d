// What a signing web application does with the local agent, as the README
// shows it: POST bodies of name=value pairs through fetch with no header of
// the page's own, answers read as text, a WebSocket per port.
// Every step's outcome lands in window.pageResults for the test and in the
// table for the screenshot.

const AGENTS = {
  http: 'http://127.0.0.1:14010',
  https: 'https://127.0.0.1:14410',
};

// Vietnamese text with characters that a form body must escape.
const TEXT = 'Hợp đồng số 07/2026 & phụ lục: giá = 1.500.000 đ + VAT\n' +
    'Bên A: Công ty Cổ phần Ánh Dương ký tên';

const ECHO_MESSAGE = 'Xin chào từ trang ký số';
const WRONG_SESSION = '0123456789abcdef0123456789abcdef';

// The agent form-decodes `inData` alone, so only it goes through
// encodeURIComponent; every other value is sent as it stands.
function formBody(fields) {
  return Object.entries(fields)
      .map(([name, value]) => `${name}=${name === 'inData' ? encodeURIComponent(value) : value}`)
      .join('&');
}

// The answer as the page reads it; `bom` tells whether the bytes began with
// the UTF-8 byte-order mark, which text decoding drops.
async function read(response) {
  const bytes = new Uint8Array(await response.arrayBuffer());
  const bom = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  return { status: response.status, bom, text: new TextDecoder().decode(bytes) };
}

// No header of the page's own, so the browser sends no preflight.
async function post(base, path, fields = {}) {
  return read(await fetch(base + path, { method: 'POST', body: formBody(fields) }));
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

// Long answers (certificates, signatures) are cut to keep the table legible.
function shown(text) {
  const quoted = JSON.stringify(text);
  return quoted.length <= 200 ? quoted : `${quoted.slice(0, 160)}… (${text.length} ký tự)`;
}

function show(port, step, outcome) {
  const row = document.createElement('tr');
  row.className = outcome.error ? 'failed' : 'passed';
  const seen = outcome.error ? outcome.error : shown(outcome.text);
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

// Choosing the certificate, reading it, signing the text and checking the
// signature, as a signing page does once its session is open.
async function signingSteps(run, port, base, session) {
  await step(run, port, 'getCertificate',
      () => post(base, '/getCertificate', { sessionID: session }));
  await step(run, port, 'getCertCN', () => post(base, '/getCertCN'));
  await step(run, port, 'getThumprint', () => post(base, '/getThumprint', { sessionID: session }));
  const signature = (await step(run, port, 'sign',
      () => post(base, '/Sign', { sessionID: session, inData: TEXT }))).text ?? '';
  // The agent reads the signature as it stands, without percent-decoding,
  // so escaping "+", "/" and "=" spoils it; the base64 alphabet needs no
  // escape in a form body.
  await step(run, port, 'verifyEscapedSignature', () => post(base, '/Verify',
      { sessionID: session, inData: TEXT, signature: encodeURIComponent(signature) }));
  await step(run, port, 'lastErrAfterEscapedSignature', () => post(base, '/getLastErr'));
  await step(run, port, 'verify',
      () => post(base, '/Verify', { sessionID: session, inData: TEXT, signature }));
  await step(run, port, 'getLastErr', () => post(base, '/getLastErr'));
}

// What the browser lets a page of another origin do besides POST.
async function browserRuleSteps(run, port, base) {
  await step(run, port, 'getWithoutCors', () => get(base, '/getLastErr'));
  await step(run, port, 'webSocket', () => echo(base.replace(/^http/, 'ws') + '/', ECHO_MESSAGE));
}

async function agentRun(port, base) {
  const run = { base };
  const session = await sessionSteps(run, port, base);
  await signingSteps(run, port, base, session);
  await browserRuleSteps(run, port, base);
  return run;
}

async function main() {
  document.getElementById('text').textContent = TEXT;
  const results = { text: TEXT, runs: {} };
  for (const [port, base] of Object.entries(AGENTS)) {
    results.runs[port] = await agentRun(port, base);
  }
  results.done = true;
  window.pageResults = results;
}

main();
