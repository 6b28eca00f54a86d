"""Every benchmark of the agent in one run, each through the agent's real
endpoints and beside its reference, measured in the same round:

  - wrk against GET /getLastErr and nginx with one worker answering the
    same body: a new connection per request (HTTP and HTTPS, 8 clients) and
    64 and 256 kept-alive connections (throughput and p99 latency);
  - wrk on one kept-alive connection against POST /Sign, and sign_loop (the
    same signature made by OpenSSL in process, with the same key);
  - /fileSign of a 10 KB XML against xmlsec1 --sign, and of a 1 MB PDF, a
    50 MB PDF and a 50 MB docx against the floor of the work (copy and
    hash, unpack and hash);
  - /fileSign of the 10 KB XML by an agent whose store holds the signer and
    four other certificates as PKCS #12 files, and a colleague's protected
    one whose password is not given, against xmlsec1 --sign and against an
    agent whose store holds the same as PEM files;
  - the agent's memory: its idle VmRSS after the 256-connection load against
    the figure before any load, and its peak (VmHWM) while signing the docx
    above its idle VmRSS just before.

Each round starts a fresh agent and nginx and takes every figure once, the
agent and its reference in turn (which goes first alternates). Every answer
is checked: wrk fails the run on a socket error or on any answer that is not
a 200 with the expected body; /Sign's answer verifies with openssl cms;
each signed file is verified by its own validator. Progress goes to
standard error, and one Markdown table of min / median / max over the
rounds to standard output.
"""
import argparse
import datetime
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

import checks
import fixtures
from peers import BOM, HTTP_PORT, HTTPS_PORT, Agent, AgentClient, BenchError, Nginx, wrk

KIB_PER_MB = 1024
XML_REPEATS, SMALL_PDF_REPEATS, LARGE_REPEATS = 15, 15, 3
# The store rows start an agent over each store this many times per round,
# in turn, and time this many requests on each.
STORE_LEGS, STORE_REPEATS = 3, 5


class Row:
    """One line of the table. The ratio is agent / reference; `limit` bounds
    the median ratio from below (">=") or above ("<="); an `absolute` row
    bounds the agent's own figure instead."""

    def __init__(self, key, work, unit, reference, sense, limit, absolute=False):
        self.key, self.work, self.unit, self.reference = key, work, unit, reference
        self.sense, self.limit, self.absolute = sense, limit, absolute

    def target(self):
        figure = f"{self.limit:g} {self.unit}" if self.absolute else f"{self.limit:g}"
        return f"{'≥' if self.sense == '>=' else '≤'} {figure}"

    def met(self, value):
        return value >= self.limit if self.sense == ">=" else value <= self.limit


NGINX = "nginx, 1 worker"
ROWS = [
    Row("connect_http", "a new connection per request, HTTP, 8 clients", "answers/s", NGINX,
        ">=", 0.5),
    Row("connect_https", "a new connection per request, HTTPS, 8 clients", "answers/s", NGINX,
        ">=", 0.5),
    Row("kept64", "64 kept-alive connections, HTTP", "answers/s", NGINX, ">=", 0.9),
    Row("kept64_p99", "64 kept-alive connections, HTTP: p99 latency", "ms", NGINX, "<=", 2),
    Row("kept256", "256 kept-alive connections, HTTP", "answers/s", NGINX, ">=", 0.9),
    Row("kept256_p99", "256 kept-alive connections, HTTP: p99 latency", "ms", NGINX, "<=", 2),
    Row("sign", "/Sign on one kept-alive connection", "signatures/s",
        "in-process OpenSSL sign loop, same key", ">=", 0.5),
    Row("xml10k", "/fileSign of a 10 KB XML", "ms", "xmlsec1 --sign", "<=", 1.0),
    Row("xml10k_pkcs12", "/fileSign of a 10 KB XML, store of PKCS #12 files, one locked", "ms",
        "xmlsec1 --sign", "<=", 1.0),
    Row("xml10k_pkcs12_pem", "the same: store of PKCS #12 files against store of PEM files", "ms",
        "the agent over the same certificates as PEM files", "<=", 1.5),
    Row("pdf1m", "/fileSign of a 1 MB PDF", "ms", "floor: cp + openssl dgst -sha256", "<=", 1.5),
    Row("pdf50m", "/fileSign of a 50 MB PDF", "ms", "floor: cp + openssl dgst -sha256",
        "<=", 1.5),
    Row("docx50m", "/fileSign of a 50 MB docx ({images} images)", "ms",
        "floor: unzip + openssl dgst -sha256 of the parts", "<=", 2.5),
    Row("docx50m_peak", "the same docx: agent peak memory (VmHWM) above idle", "MB",
        "idle VmRSS before it", "<=", 64, absolute=True),
    Row("idle", "idle memory (VmRSS) after the 256-connection load", "MB",
        "VmRSS before any load", "<=", 1.25),
]


def progress(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


def timed_ms(*commands):
    """Wall time of the commands run one after the other; each must succeed."""
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return (time.perf_counter() - start) * 1000


class Bench:
    def __init__(self, args, work):
        self.seconds = args.seconds
        self.work = work
        self.source = pathlib.Path(args.source)
        self.bin = pathlib.Path(args.build) / "bin"
        self.figures = {row.key: [] for row in ROWS}
        self.load_before = os.getloadavg()
        self.loads = []
        self.verified = 0
        self.turn = 0
        progress("making the test PKI and the documents")
        self.pki = fixtures.Pki(work / "pki")
        docs = work / "docs"
        docs.mkdir()
        self.xml, self.xml_template = docs / "invoice-10k.xml", docs / "invoice-10k-template.xml"
        fixtures.write_invoice(self.xml, 10 * 1024, self.xml_template)
        self.small_pdf, self.large_pdf = docs / "contract-1m.pdf", docs / "scan-50m.pdf"
        fixtures.write_pdf(self.small_pdf, 1)
        fixtures.write_pdf(self.large_pdf, 50)
        self.docx = docs / "report-50m.docx"
        fixtures.write_docx(self.docx, 50)
        with zipfile.ZipFile(self.docx) as package:
            self.docx_parts = [name for name in package.namelist() if not name.endswith("/")]
        self.sign_content = docs / "sign-text.utf16le"
        fixtures.write_sign_content(self.sign_content)
        self.out = work / "out"
        self.out.mkdir()
        self.agent = Agent(work / "agent", self.bin / "quillet", self.source, self.pki)
        self.store_agents = {
            "pkcs12": Agent(work / "agent-pkcs12", self.bin / "quillet", self.source, self.pki,
                            self.pki.pkcs12_store),
            "pem": Agent(work / "agent-pem", self.bin / "quillet", self.source, self.pki,
                         self.pki.pem_store)}

    def record(self, key, agent, reference):
        self.figures[key].append((agent, reference))
        progress(f"  {key}: agent {agent:.4g}, reference {reference:.4g}, "
                 f"ratio {agent / reference:.3g}")

    def in_turn(self, agent_step, reference_step):
        """Both steps; the agent goes first every other time, so that
        neither gains from a warm or a busy machine left by the other."""
        self.turn += 1
        if self.turn % 2:
            return agent_step(), reference_step()
        reference = reference_step()
        return agent_step(), reference

    def round(self, number):
        self.loads.append(os.getloadavg()[0])
        # The store rows go before the others in every other round.
        if number % 2:
            self.store_rows()
        self.main_rows(number)
        if not number % 2:
            self.store_rows()
        self.loads.append(os.getloadavg()[0])

    def main_rows(self, number):
        self.agent.start()
        try:
            client = AgentClient()
            session = client.reply("/getSession")
            for path in ("/getCertificate", "/getCert2SignFile"):
                if not client.reply(path, f"sessionID={session}".encode()):
                    raise BenchError(f"{path} chose no certificate; last error "
                                     + client.reply("/getLastErr"))
            idle = self.agent.status("VmRSS")
            threads = self.agent.status("Threads")
            status, body = client.post("/getLastErr", b"")
            if status != 200 or not body.startswith(BOM):
                raise BenchError(f"/getLastErr: status {status}, body {body[:200]!r}")
            nginx = Nginx(self.work / f"nginx-{number}", body, self.agent.server_certificate,
                          self.agent.server_key)
            try:
                self.http_rows(nginx, body)
            finally:
                nginx.stop()
            self.idle_row(idle, threads)
            self.sign_row(client, session)
            self.file_rows(client, session)
            client.close()
        finally:
            self.agent.stop()

    def store_rows(self):
        """The 10 KB XML by a fresh agent over each store in turn (which goes
        first alternates), STORE_LEGS times, each request paired with an
        xmlsec1 --sign. The first request of each agent is untimed: it reads
        the store's files, which later requests find unchanged."""
        times = {kind: [] for kind in self.store_agents}
        references = {kind: [] for kind in self.store_agents}
        for leg in range(STORE_LEGS):
            kinds = list(self.store_agents)
            if (self.turn + leg) % 2:
                kinds.reverse()
            for kind in kinds:
                agent = self.store_agents[kind]
                agent.start()
                try:
                    client = AgentClient()
                    session = client.reply("/getSession")
                    before = agent.password_dialogs()
                    if not client.reply("/getCert2SignFile", f"sessionID={session}".encode()):
                        raise BenchError(f"the agent over the {kind} store chose no certificate; "
                                         "last error " + client.reply("/getLastErr"))
                    asked = agent.password_dialogs()
                    if asked - before > 1:
                        raise BenchError(f"the agent over the {kind} store asked "
                                         f"{asked - before} times for one protected file")
                    pairs = self.signed_pairs(client, session, f"xml10k_{kind}", self.xml,
                                              STORE_REPEATS, lambda out: checks.xml(out, self.pki),
                                              self.xmlsec_sign)
                    # Only the choice may ask for the protected file's password.
                    if agent.password_dialogs() != asked:
                        raise BenchError(f"the agent over the {kind} store asked for a password "
                                         "while signing")
                    client.close()
                finally:
                    agent.stop()
                times[kind] += [a for a, _ in pairs]
                references[kind] += [r for _, r in pairs]
        pkcs12 = statistics.median(times["pkcs12"])
        self.record("xml10k_pkcs12", pkcs12, statistics.median(references["pkcs12"]))
        self.record("xml10k_pkcs12_pem", pkcs12, statistics.median(times["pem"]))

    def xmlsec_sign(self):
        """xmlsec1 signs the template with the signer's key; its time in ms."""
        out = self.out / "xmlsec.xml"
        out.unlink(missing_ok=True)
        ms = timed_ms(["xmlsec1", "--sign", "--privkey-pem",
                       f"{self.pki.signer_key},{self.pki.signer}", "--output", out,
                       self.xml_template])
        checks.xml(out, self.pki)
        return ms

    def http_rows(self, nginx, body):
        cases = [("connect_http", "http", HTTP_PORT, nginx.http, 8, True),
                 ("connect_https", "https", HTTPS_PORT, nginx.https, 8, True),
                 ("kept64", "http", HTTP_PORT, nginx.http, 64, False),
                 ("kept256", "http", HTTP_PORT, nginx.http, 256, False)]
        for key, scheme, ours, theirs, connections, close in cases:
            def load(port):
                return wrk(f"{scheme}://127.0.0.1:{port}/getLastErr", connections, self.seconds,
                           body, close=close, folder=self.work)
            agent, reference = self.in_turn(lambda: load(ours), lambda: load(theirs))
            self.record(key, agent["rate"], reference["rate"])
            if not close:
                self.record(f"{key}_p99", agent["p99"], reference["p99"])

    def idle_row(self, idle, threads):
        """VmRSS once every connection of the load has ended and been reaped."""
        deadline = time.monotonic() + 30
        while self.agent.status("Threads") > threads:
            if time.monotonic() > deadline:
                progress(f"  {self.agent.status('Threads') - threads} connection threads "
                         "still there 30 s after the load")
                break
            time.sleep(0.1)
        time.sleep(1)
        self.record("idle", self.agent.status("VmRSS") / KIB_PER_MB, idle / KIB_PER_MB)

    def sign_row(self, client, session):
        request = fixtures.sign_body(session)
        status, expected = client.post("/Sign", request)
        if status != 200 or not expected.startswith(BOM) or len(expected) < 100:
            raise BenchError(f"/Sign: status {status}, body {expected[:200]!r}, last error "
                             + client.reply("/getLastErr"))
        signature = expected[len(BOM):].decode()
        checks.pkcs7(signature, self.sign_content, self.pki, self.work)
        self.verified += 1

        def agent():
            # Each answer must be the verified signature byte for byte: an
            # RSA signature without signed attributes is the same each time.
            return wrk(f"http://127.0.0.1:{HTTP_PORT}/Sign", 1, self.seconds, expected, "POST",
                       request, folder=self.work)["rate"]

        def reference():
            out = subprocess.run([self.bin / "sign_loop", self.pki.signer, self.pki.signer_key,
                                  self.sign_content, str(self.seconds)], check=True,
                                 capture_output=True, text=True).stdout
            figures = dict(line.split(" ", 1) for line in out.splitlines())
            if figures["signature"] != signature:
                checks.pkcs7(figures["signature"], self.sign_content, self.pki, self.work)
                raise BenchError("sign_loop's signature verifies but is not the agent's: "
                                 "the two do different work")
            return int(figures["signatures"]) / float(figures["seconds"])

        self.record("sign", *self.in_turn(agent, reference))

    def file_rows(self, client, session):
        pki = self.pki
        floor_out, unpacked = self.out / "floor", self.out / "unpacked"

        def copy_and_hash(source):
            return lambda: timed_ms(["cp", source, floor_out],
                                    ["openssl", "dgst", "-sha256", floor_out])

        def unzip_and_hash():
            shutil.rmtree(unpacked, ignore_errors=True)
            parts = [unpacked / name for name in self.docx_parts]
            return timed_ms(["unzip", "-q", "-o", self.docx, "-d", unpacked],
                            ["openssl", "dgst", "-sha256", *parts])

        self.file_row(client, session, "xml10k", self.xml, XML_REPEATS,
                      lambda out: checks.xml(out, pki), self.xmlsec_sign)
        self.file_row(client, session, "pdf1m", self.small_pdf, SMALL_PDF_REPEATS,
                      lambda out: checks.pdf(out, pki), copy_and_hash(self.small_pdf))
        # The docx goes before the large PDF, so that its idle figure is not
        # what the large PDF left behind.
        idle = self.agent.status("VmRSS")
        self.agent.reset_peak_memory()
        self.file_row(client, session, "docx50m", self.docx, LARGE_REPEATS,
                      lambda out: checks.docx(out, pki, self.source), unzip_and_hash)
        peak = self.agent.status("VmHWM")
        self.record("docx50m_peak", (peak - idle) / KIB_PER_MB, idle / KIB_PER_MB)
        self.file_row(client, session, "pdf50m", self.large_pdf, LARGE_REPEATS,
                      lambda out: checks.pdf(out, pki), copy_and_hash(self.large_pdf))

    def file_row(self, client, session, key, document, repeats, check, reference):
        """The round's figure: the median of each of signed_pairs."""
        pairs = self.signed_pairs(client, session, key, document, repeats, check, reference)
        self.record(key, statistics.median(a for a, _ in pairs),
                    statistics.median(r for _, r in pairs))

    def signed_pairs(self, client, session, key, document, repeats, check, reference):
        """`repeats` timed /fileSign requests of `document` in turn with the
        reference, after one of each untimed: (agent, reference) in ms."""
        output = self.out / f"{key}{document.suffix}"
        request = fixtures.file_sign_body(session, document, output)

        def agent():
            output.unlink(missing_ok=True)
            start = time.perf_counter()
            status, answer = client.post("/fileSign", request)
            ms = (time.perf_counter() - start) * 1000
            if status != 200 or answer != BOM + str(output).encode():
                raise BenchError(f"/fileSign of {document.name}: status {status}, body "
                                 f"{answer[:200]!r}, last error {client.reply('/getLastErr')}")
            check(output)
            self.verified += 1
            return ms

        agent(), reference()
        return [self.in_turn(agent, reference) for _ in range(repeats)]


def spread(values, unit):
    digits = 2 if unit == "ratio" else 1 if unit in ("ms", "MB") else 0
    low, middle, high = min(values), statistics.median(values), max(values)
    return " / ".join(f"{v:,.{digits}f}" for v in (low, middle, high))


def table(bench, rounds, started):
    commit = subprocess.run(["git", "-C", bench.source, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    build_type = (bench.bin.parent / "bench/build-type.txt").read_text().strip()
    loads = bench.loads
    images = sum(1 for name in bench.docx_parts if name.startswith("word/media/"))
    lines = [
        f"Quillet benchmarks, {started:%Y-%m-%d %H:%M}, commit {commit} ({build_type} build): "
        f"rounds: {rounds}; wrk runs and sign loops of {bench.seconds:g} s; file rows: the "
        f"median of {XML_REPEATS} (10 KB, 1 MB) or {LARGE_REPEATS} (50 MB) requests per round; "
        f"store rows: the median of {STORE_LEGS * STORE_REPEATS} requests per round and store, "
        f"{STORE_REPEATS} on each of {STORE_LEGS} fresh agents.",
        f"Machine: {os.cpu_count()} CPUs; load average before the run "
        f"{' / '.join(f'{load:.1f}' for load in bench.load_before)} (1 / 5 / 15 minutes); "
        f"1-minute load average at the start and end of each round {min(loads):.1f} / "
        f"{statistics.median(loads):.1f} / {max(loads):.1f} (min / median / max).",
        f"Every answer checked (status and body); {bench.verified} signatures verified by "
        "openssl cms, xmlsec1, pdfsig and the package digest check.",
        "",
        "| work | agent (min / median / max) | reference (min / median / max) "
        "| ratio (min / median / max) | target | median meets it |",
        "|---|---|---|---|---|---|",
    ]
    for row in ROWS:
        pairs = bench.figures[row.key]
        agents, references = [a for a, _ in pairs], [r for _, r in pairs]
        ratios = [a / r for a, r in pairs]
        judged = statistics.median(agents if row.absolute else ratios)
        work = row.work.format(images=images)
        ratio = "—" if row.absolute else spread(ratios, "ratio")
        lines.append(
            f"| {work} ({row.unit}) | {spread(agents, row.unit)} "
            f"| {row.reference}: {spread(references, row.unit)} | {ratio} "
            f"| {row.target()} | {'yes' if row.met(judged) else 'no'} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()
    if args.rounds < 3:
        progress(f"fewer than three rounds ({args.rounds}): a trial, not a measurement")
    started = datetime.datetime.now()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quillet-bench-"))
    try:
        bench = Bench(args, work)
        for number in range(1, args.rounds + 1):
            progress(f"round {number} of {args.rounds}")
            bench.round(number)
        print(table(bench, args.rounds, started))
        return 0
    except (BenchError, subprocess.CalledProcessError) as error:
        output = [getattr(error, name, None) or "" for name in ("stdout", "stderr")]
        progress(f"failed: {error}\n{''.join(str(text) for text in output)}".strip())
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
