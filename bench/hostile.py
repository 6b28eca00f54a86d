"""Hostile documents against one or more builds of the agent: for each file
(made here, in a temporary folder) and each build, a fresh agent signs it
through /fileSign while its time and memory are taken, and a second fresh
agent gets SIGTERM a second after the same request was sent, to time its
stop. Every request is capped at CAP seconds; an agent still busy then is
killed and the run moves on.

The figures of a row: the answer's time; its code (the output signed, the
code /getLastErr records for an empty answer, or the HTTP status); the
agent's VmRSS at idle just before the request, its VmHWM (peak) after the
answer and its VmRSS SETTLE seconds after it; the time from SIGTERM to the
end of the process; and the bytes the agent wrote to its standard output and
error (one file, as bench starts it; standard output carries a few marks per
request) during the request and the SETTLE seconds after it. The body-budget row
holds four connections that announce a 64 MiB body and send none, then times
a /Sign with a small body on a fifth.

Progress goes to standard error, one Markdown table to standard output.
"""
import argparse
import datetime
import http.client
import os
import pathlib
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

import fixtures
from peers import BOM, HTTP_PORT, Agent, AgentClient, BenchError, wait_for

CAP = 120  # seconds a request, or a stop, may take before the agent is killed
SETTLE = 3  # seconds after the answer at which the resident memory is read
STOP_AFTER = 1  # seconds between sending the request and SIGTERM
KIB_PER_MB = 1024
HOGS = 4
MAX_BODY = 64 * 1024 * 1024

# A package of three parts that the Office signer takes: the content types
# and package relationships of the bench's docx and a document of one
# paragraph. Each hostile package replaces one of them.
DOCUMENT_XML = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<w:document xmlns:w="{fixtures.W}"><w:body><w:p><w:r><w:t>Biên bản nghiệm thu</w:t>'
    '</w:r></w:p></w:body></w:document>')
CONTENT_TYPES_HEAD, CONTENT_TYPES_BODY = fixtures.CONTENT_TYPES.split("\n", 1)


def progress(text):
    print(f"hostile: {text}", file=sys.stderr, flush=True)


def write_package(path, name, text):
    """The three-part package with `text` as its part `name`, deflated at
    the highest level."""
    contents = {"[Content_Types].xml": fixtures.CONTENT_TYPES,
                "_rels/.rels": fixtures.PACKAGE_RELS_XML, "word/document.xml": DOCUMENT_XML}
    contents[name] = text
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
        for part, content in contents.items():
            package.writestr(part, content)


def utf7_attributes(count):
    """One element of `count` attributes in UTF-7, each `=` written as the
    base64 run `+AD0-` (U+003D), which a byte scan does not see as `=`."""
    return "".join(f' a{n}+AD0-"v"' for n in range(count))


def utf7_xml(path, count):
    path.write_text('<?xml version="1.0" encoding="UTF-7"?>\n'
                    f'<r{utf7_attributes(count)}/>\n', encoding="ascii")


def utf7_rels_docx(path, count):
    rels = ('<?xml version="1.0" encoding="UTF-7" standalone="yes"?>\n'
            f'<Relationships xmlns+AD0-"{fixtures.PACKAGE_RELS}"{utf7_attributes(count)}>'
            f'<Relationship Id+AD0-"rId1" Type+AD0-"{fixtures.OFFICE_DOCUMENT}" '
            'Target+AD0-"word/document.xml"/></Relationships>')
    write_package(path, "_rels/.rels", rels)


def namespaces_xml(path, levels, prefixes, leaves):
    """`levels` nested elements, each declaring `prefixes` prefixes of its
    own (all in scope at the bottom), then `leaves` empty elements."""
    with open(path, "w", encoding="ascii") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        for level in range(levels):
            out.write("<e" + "".join(f' xmlns:n{level}_{n}="urn:q:{level}:{n}"'
                                     for n in range(prefixes)) + ">\n")
        for start in range(0, leaves, 10000):
            out.write("<l/>" * min(10000, leaves - start))
        out.write("\n" + "</e>" * levels + "\n")


XREF_LINE = b"0000000000 65535 f xref\n"
CHAIN_ENTRY = b"%d 0 obj\n<< /Prev %010d /XRefStm %010d >>\nendobj\n"


def xref_walk_pdf(path, size):
    """A PDF of about `size` bytes: a page, then one run of lines that read
    as entries of a cross-reference table and end in "xref", then the one
    "trailer", then a chain of dictionaries that look like cross-reference
    streams, the i-th sending the walk (/Prev) to the "xref" of the i-th line
    and (/XRefStm) to the next dictionary. The last real table's trailer
    starts the chain. Each line's section is read up to the trailer, so the
    walk reads the run once per line."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate([b"<< /Type /Catalog /Pages 2 0 R >>",
                                   b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"],
                                  1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    # The chain's entries are as long as one with a number of this width.
    count = max(2, size // (len(XREF_LINE) + len(CHAIN_ENTRY % (max(4, size // 100), 0, 0))))
    run = len(out)
    out += XREF_LINE * count
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\n" % (4 + count)
    chain, at = [], len(out)
    for i in range(count):
        chain.append(at)
        at += len(CHAIN_ENTRY % (4 + i, 0, 0))
    for i in range(count):
        line_xref = run + i * len(XREF_LINE) + XREF_LINE.index(b"xref")
        out += CHAIN_ENTRY % (4 + i, line_xref, chain[(i + 1) % count])
    table = len(out)
    out += b"xref\n0 4\n0000000000 65535 f\r\n"
    for offset in offsets:
        out += b"%010d 00000 n\r\n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
            % (4 + count, chain[0], table))
    path.write_bytes(out)


def content_types_docx(path, mebibytes):
    """A package whose content types inflate to `mebibytes` MiB of `<a/>`."""
    filler = mebibytes * 1024 * 1024 - len(fixtures.CONTENT_TYPES)
    body = CONTENT_TYPES_BODY.replace("</Types>", "<a/>" * (filler // 4) + "</Types>")
    write_package(path, "[Content_Types].xml", CONTENT_TYPES_HEAD + "\n" + body)


def id_declarations(element, count):
    return (f"<!DOCTYPE {element} [<!ATTLIST {element}"
            + "".join(f" i{n} ID #IMPLIED" for n in range(count)) + ">]>")


def ids_xml(path, count):
    path.write_text(id_declarations("r", count) + "<r/>", encoding="ascii")


def ids_docx(path, count):
    write_package(path, "[Content_Types].xml",
                  CONTENT_TYPES_HEAD + "\n" + id_declarations("Types", count) + CONTENT_TYPES_BODY)


def entity_attributes_xml(path, elements):
    """An entity of 10,000 characters named ten times in an attribute value
    of each of `elements` elements."""
    value = "&e;" * 10
    path.write_text('<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY e "' + "y" * 10000 + '">]>\n'
                    "<r>\n" + f'<a b="{value}"/>\n' * elements + "</r>\n", encoding="ascii")


def well_formed_xml(path, subset, body):
    path.write_text(f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE r [{subset}]>\n{body}\n',
                    encoding="utf-8")


def files(folder, scale, only=""):
    """(name, path) of each hostile file whose name holds `only`, made in
    `folder`; `scale` < 1 makes the costly ones smaller. The well-formed
    files stay as they are: each is just past a count that the scan holds."""
    def n(count):
        return max(1, round(count * scale))

    made = []

    def make(name, writer, *args):
        if only not in name:
            return
        path = folder / name
        writer(path, *args)
        made.append(path)

    make(f"utf7-attributes-{n(300_000)}.xml", utf7_xml, n(300_000))
    make(f"utf7-rels-attributes-{n(600_000)}.docx", utf7_rels_docx, n(600_000))
    for leaves in (n(20_000), n(500_000)):
        make(f"namespaces-{n(800)}x200-leaves-{leaves}.xml", namespaces_xml, 200, n(800), leaves)
    for size in (0.3, 1.2, 2.4):
        make(f"xref-walk-{size * scale:g}m.pdf", xref_walk_pdf, round(size * scale * 1_000_000))
    for mebibytes in (32, 64):
        make(f"content-types-{n(mebibytes)}mib.docx", content_types_docx, n(mebibytes))
    megabytes = n(50)
    make(f"invoice-{megabytes}m.xml", lambda path: fixtures.write_invoice(
        path, megabytes * 1024 * 1024, folder / "invoice-template.xml"))
    (folder / "invoice-template.xml").unlink(missing_ok=True)
    make(f"id-declarations-{n(8000)}.xml", ids_xml, n(8000))
    make(f"id-declarations-{n(1000)}.docx", ids_docx, n(1000))
    for elements in (n(5000), n(10_000)):
        make(f"entity-in-attributes-{elements}.xml", entity_attributes_xml, elements)
    make("entity-char-refs.xml", well_formed_xml,
         '<!ENTITY v "' + "&#7907;" * 4200 + '">', "<r>&v;</r>")
    make("entity-equals.xml", well_formed_xml, '<!ENTITY v "' + "=" * 5000 + '">', "<r>&v;</r>")
    make("default-equals.xml", well_formed_xml, '<!ATTLIST r a CDATA "' + "=" * 4200 + '">',
         "<r/>")
    make("default-pairs.xml", well_formed_xml, '<!ATTLIST r a CDATA "' + "a=b&amp;" * 4100
         + '">', "<r/>")
    make("entity-tags.xml", well_formed_xml, '<!ENTITY v "'
         + "".join(f"<p class='c' id='i{i}'/>" for i in range(2600)) + '">', "<r>&v;</r>")
    return [(path.name, path) for path in made]


BODIES = "body budget: 4 announced 64 MiB bodies, then /Sign"


def size_text(path):
    size = path.stat().st_size
    return f"{size / 1e6:.2f} MB" if size >= 1e6 else f"{size / 1e3:.0f} KB"


def seconds_text(value):
    if value is None:
        return f"> {CAP} s"
    if value < 0.1:
        return f"{value * 1000:.0f} ms"
    return f"{value:.2f} s" if value < 10 else f"{value:.1f} s"


def megabytes_text(kib):
    return "—" if kib is None else f"{kib / KIB_PER_MB:,.0f} MB"


class Runs:
    """Fresh agents over one PKI, each in a folder of its own; every agent
    started is remembered, so that `kill_all` leaves none behind."""

    def __init__(self, source, work):
        self.source = source
        self.work = work
        self.pki = fixtures.Pki(work / "pki")
        self.out = work / "out"
        self.out.mkdir()
        self.agents = []

    def fresh(self, build):
        agent = Agent(self.work / f"agent-{len(self.agents)}", build / "bin/quillet", self.source,
                      self.pki)
        self.agents.append(agent)
        agent.start()
        client = AgentClient()
        client.connection.timeout = CAP
        session = client.reply("/getSession")
        for path in ("/getCertificate", "/getCert2SignFile"):
            if not client.reply(path, f"sessionID={session}".encode()):
                raise BenchError(f"{path} chose no certificate; last error "
                                 + client.reply("/getLastErr"))
        return agent, client, session

    def release(self, agent, client, hogs, output):
        """Closes what a run opened, ends its agent and removes its output."""
        for hog in hogs:
            hog.close()
        client.close()
        self.end(agent)
        if output is not None:
            output.unlink(missing_ok=True)

    @staticmethod
    def end(agent):
        """SIGTERM, and SIGKILL if the agent is still there a few seconds later."""
        process = agent.process
        if process is None or process.poll() is not None:
            return
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def kill_all(self):
        for agent in self.agents:
            if agent.process is not None and agent.process.poll() is None:
                agent.process.kill()
                agent.process.wait()

    def file_request(self, session, document):
        output = self.out / f"signed{document.suffix}"
        output.unlink(missing_ok=True)
        return "/fileSign", fixtures.file_sign_body(session, document, output), output

    def measure(self, build, document):
        """The row's figures but the stop time: a dictionary."""
        agent, client, session = self.fresh(build)
        hogs, output = [], None
        try:
            row = {"idle": memory(agent, "VmRSS")}
            log = agent.folder / "stdout"
            logged = log.stat().st_size
            agent.reset_peak_memory()
            if document is None:
                client, hogs = self.hold_bodies(agent, client)
                path, body = "/Sign", fixtures.sign_body(session)
            else:
                path, body, output = self.file_request(session, document)
            start = time.perf_counter()
            try:
                status, answer = client.post(path, body)
                row["time"] = time.perf_counter() - start
                row["code"] = self.code(client, status, answer, output)
            except (TimeoutError, socket.timeout):
                row["time"], row["code"] = None, "no answer"
            except (http.client.HTTPException, ConnectionError) as error:
                row["time"] = time.perf_counter() - start
                row["code"] = f"connection lost ({type(error).__name__})"
            row["peak"] = memory(agent, "VmHWM")
            if agent.process.poll() is None:
                time.sleep(SETTLE)
            row["after"] = memory(agent, "VmRSS")
            row["output"] = log.stat().st_size - logged
            if agent.process.poll() is not None:
                row["code"] += f"; the agent ended with status {agent.process.returncode}"
            return row
        finally:
            self.release(agent, client, hogs, output)

    @staticmethod
    def code(client, status, answer, output):
        if status != 200:
            return f"HTTP {status}"
        if output is None:
            return "signed" if answer.startswith(BOM) and len(answer) > 100 else repr(answer[:40])
        if answer == BOM + str(output).encode() and output.exists():
            return "signed"
        if answer in (b"", BOM):
            return client.reply("/getLastErr")
        return f"answer {answer[:40]!r}"

    @staticmethod
    def hold_bodies(agent, client):
        """Closes the session's connection and opens HOGS that announce the
        largest body and send none, each read by the agent; returns a client
        on a connection of its own beside them."""
        client.close()
        hogs = []
        for _ in range(HOGS):
            hog = socket.create_connection(("127.0.0.1", HTTP_PORT))
            hogs.append(hog)
            hog.sendall(f"POST /Sign HTTP/1.1\r\nHost: 127.0.0.1:{HTTP_PORT}\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        f"Content-Length: {MAX_BODY}\r\n\r\n".encode())
        ports = {hog.getsockname()[1] for hog in hogs}
        wait_for(lambda: unread_ports(ports) == set(), 10, "the agent to read the headers")
        time.sleep(0.2)  # the length announced and charged
        client = AgentClient()
        client.connection.timeout = CAP
        return client, hogs

    def stop_time(self, build, document):
        """Seconds from SIGTERM, sent STOP_AFTER s after the request, to the
        end of the agent (None past CAP, when it is killed), and whether the
        answer had come before the signal."""
        agent, client, session = self.fresh(build)
        hogs, output = [], None
        try:
            if document is None:
                client, hogs = self.hold_bodies(agent, client)
                path, body = "/Sign", fixtures.sign_body(session)
            else:
                path, body, output = self.file_request(session, document)
            client.connection.request("POST", path, body, {
                "Content-Type": "application/x-www-form-urlencoded"})
            sent = time.monotonic()
            time.sleep(max(0.0, sent + STOP_AFTER - time.monotonic()))
            answered = bool(select.select([client.connection.sock], [], [], 0)[0])
            agent.process.send_signal(signal.SIGTERM)
            signalled = time.monotonic()
            try:
                agent.process.wait(CAP)
                return time.monotonic() - signalled, answered
            except subprocess.TimeoutExpired:
                agent.process.kill()
                agent.process.wait()
                return None, answered
        finally:
            self.release(agent, client, hogs, output)


def unread_ports(ports):
    """The client ports among `ports` whose bytes the agent's side of the
    connection has not read yet (its receive queue in /proc/net/tcp), or
    that it has not accepted."""
    left = set(ports)
    for line in pathlib.Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        local, remote, queues = fields[1], fields[2], fields[4]
        if int(local.split(":")[1], 16) == HTTP_PORT and int(remote.split(":")[1], 16) in left:
            if int(queues.split(":")[1], 16) == 0:
                left.discard(int(remote.split(":")[1], 16))
    return left


def memory(agent, field):
    try:
        return agent.status(field)
    except (OSError, AttributeError):
        return None  # the process has ended


def describe(build):
    """The build folder with its source's commit and build type."""
    source = build
    cache = build / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source = line.split("=", 1)[1]
    commit = subprocess.run(["git", "-C", source, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    kind = build / "bench/build-type.txt"
    details = [commit, kind.read_text().strip() if kind.exists() else ""]
    details = ", ".join(detail for detail in details if detail)
    return f"{build} ({details})" if details else str(build)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--small", action="store_true",
                        help="the costly files about ten times smaller, for a quick check")
    parser.add_argument("--only", default="",
                        help="only the files whose names contain this text")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = [pathlib.Path(build).resolve() for build in args.builds]
    for build in builds:
        if not os.access(build / "bin/quillet", os.X_OK):
            progress(f"{build}/bin/quillet is not built")
            return 1

    def stopped(number, frame):
        raise SystemExit(f"stopped by signal {number}")

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stopped)
    started = datetime.datetime.now()
    load = os.getloadavg()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quillet-hostile-"))
    runs = None
    lines = []
    try:
        progress("making the test PKI and the files")
        runs = Runs(pathlib.Path(args.source), work)
        documents = work / "documents"
        documents.mkdir()
        cases = [(f"{name} ({size_text(path)})", path)
                 for name, path in files(documents, 0.1 if args.small else 1, args.only)]
        cases.append((BODIES, None))
        cases = [case for case in cases if args.only in case[0]]
        for label, document in cases:
            for build in builds:
                progress(f"{label} with {build}")
                row = runs.measure(build, document)
                progress(f"  {seconds_text(row['time'])}, {row['code']}")
                stop, answered = runs.stop_time(build, document)
                progress(f"  stop {seconds_text(stop)}")
                stop_text = seconds_text(stop) + (" (answered before)" if answered else "")
                lines.append(
                    f"| {label} | {describe(build)} | {seconds_text(row['time'])} | {row['code']} "
                    f"| {megabytes_text(row['idle'])} | {megabytes_text(row['peak'])} "
                    f"| {megabytes_text(row['after'])} | {stop_text} | {row['output']:,} B |")
        print(f"Hostile files, {started:%Y-%m-%d %H:%M}"
              f"{', ten times smaller (--small)' if args.small else ''}: each request capped at "
              f"{CAP} s; SIGTERM {STOP_AFTER} s after the same request to a fresh agent, the "
              f"stop capped at {CAP} s. Machine: {os.cpu_count()} CPUs, load average "
              f"{' / '.join(f'{x:.1f}' for x in load)} before the run.\n")
        print("| file | binary | time | code | idle RSS | peak (VmHWM) | RSS after "
              f"{SETTLE} s | stop time | agent output |")
        print("|---|---|---|---|---|---|---|---|---|")
        print("\n".join(lines))
        return 0
    except (BenchError, subprocess.CalledProcessError, RuntimeError, OSError) as error:
        output = [getattr(error, name, None) or "" for name in ("stdout", "stderr")]
        progress(f"failed: {error}\n{''.join(str(text) for text in output)}".strip())
        if lines:
            print("\n".join(lines))
        return 1
    finally:
        if runs is not None:
            runs.kill_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
