"""The processes a benchmark talks to: the real agent in a home of its own,
nginx with one worker as the reference server, and wrk as the client."""
import ctypes
import http.client
import os
import pathlib
import re
import signal
import socket
import subprocess
import time

HTTP_PORT = 14010
HTTPS_PORT = 14410
BOM = b"\xef\xbb\xbf"
WRK_SCRIPT = pathlib.Path(__file__).with_name("check.lua")

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def port_open(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


class BenchError(RuntimeError):
    """A wrong answer or a failed check: the figures of the run mean nothing."""


class Agent:
    """The built quillet, started from a program folder of its own (a link to
    the binary beside a server certificate) with its own HOME and XDG
    folders, a settings file naming the bench's store (`store`, by default
    the PKI's own), and a dialog program that answers every certificate
    choice with the bench's signer and refuses every password."""

    def __init__(self, folder, binary, source, pki, store=None):
        self.folder = pathlib.Path(folder)
        self.program = self.folder / "program"
        for name in ("program", "home", "config/quillet", "data", "runtime", "tmp"):
            (self.folder / name).mkdir(parents=True)
        (self.folder / "runtime").chmod(0o700)
        (self.program / "quillet").symlink_to(binary)
        subprocess.run([source / "scripts/dev-cert", self.program], check=True,
                       stdout=subprocess.DEVNULL)
        dialog = self.folder / "dialog"
        self.password_log = self.folder / "password-dialogs"
        # Every password is refused; each question is logged.
        dialog.write_text('#!/bin/sh\ncase "$1" in --list) echo %s ;;\n'
                          '--password) echo >> "%s"; exit 1 ;; *) exit 1 ;; esac\n'
                          % (pki.thumbprint(), self.password_log))
        dialog.chmod(0o700)
        (self.folder / "config/quillet/quillet.conf").write_text(
            f"[store]\ndir = {store or pki.store}\n[dialog]\nprogram = {dialog}\n")
        self.process = None

    @property
    def server_certificate(self):
        return self.program / "server.crt"

    @property
    def server_key(self):
        return self.program / "server.key"

    def start(self):
        if port_open(HTTP_PORT) or port_open(HTTPS_PORT):
            raise BenchError("another process holds the agent's ports")
        env = {k: v for k, v in os.environ.items()
               if k not in ("QUILLET_CONFIG", "http_proxy", "HTTP_PROXY")}
        env.update(HOME=str(self.folder / "home"), XDG_CONFIG_HOME=str(self.folder / "config"),
                   XDG_DATA_HOME=str(self.folder / "data"),
                   XDG_RUNTIME_DIR=str(self.folder / "runtime"), TMPDIR=str(self.folder / "tmp"),
                   LC_ALL="C.UTF-8")
        with open(self.folder / "stdout", "ab") as out:
            self.process = subprocess.Popen([self.program / "quillet"], cwd=self.folder, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_parent)
        wait_for(lambda: self.process.poll() is not None
                 or (port_open(HTTP_PORT) and port_open(HTTPS_PORT)), 20, "the agent")
        if self.process.poll() is not None:
            raise BenchError("the agent did not start: "
                             + (self.folder / "stdout").read_text(errors="replace")[-2000:])

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise BenchError("the agent did not stop on SIGTERM within 20 s")

    def status(self, field):
        """A figure of /proc/PID/status in KiB, or a count (Threads)."""
        text = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        return int(re.search(rf"^{field}:\s+(\d+)", text, re.M).group(1))

    def password_dialogs(self):
        """How many password dialogs the agent has shown so far."""
        try:
            return len(self.password_log.read_text().splitlines())
        except FileNotFoundError:
            return 0

    def reset_peak_memory(self):
        """Makes VmHWM the current VmRSS, so that the next peak is the work's."""
        pathlib.Path(f"/proc/{self.process.pid}/clear_refs").write_text("5")


class AgentClient:
    """One kept-alive HTTP connection to the agent."""

    def __init__(self):
        self.connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=600)

    def post(self, path, body):
        self.connection.request("POST", path, body, {
            "Content-Type": "application/x-www-form-urlencoded"})
        response = self.connection.getresponse()
        return response.status, response.read()

    def reply(self, path, body=b""):
        """The text of a 200 answer without its byte-order mark."""
        status, answer = self.post(path, body)
        if status != 200 or not answer.startswith(BOM):
            raise BenchError(f"{path}: status {status}, body {answer[:200]!r}")
        return answer[len(BOM):].decode()

    def close(self):
        self.connection.close()


NGINX_CONF = """\
worker_processes 1;
{master}
pid {folder}/nginx.pid;
error_log {folder}/error.log;
daemon off;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  keepalive_requests 100000000;
  server {{
    listen 127.0.0.1:{http};
    listen 127.0.0.1:{https} ssl;
    ssl_certificate {certificate};
    ssl_certificate_key {key};
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {{ default_type text/plain; return 200 "{body}"; }}
  }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def in_user_namespace_as_root():
    """Root of a user namespace that may not set groups: nginx's master
    cannot switch its worker to another user there."""
    try:
        return os.geteuid() == 0 and pathlib.Path("/proc/self/setgroups").read_text().strip() \
            == "deny"
    except OSError:
        return False


class Nginx:
    """nginx with one worker, answering every request with a fixed body on
    an HTTP and an HTTPS port (the agent's certificate and key)."""

    def __init__(self, folder, body, certificate, key):
        if re.search(rb'["\\$\x00-\x1f{};]', body):
            raise BenchError(f"nginx cannot answer {body!r} literally")
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.http, self.https = free_port(), free_port()
        # In a user namespace the one process serves itself (the same event
        # loop as a worker) as the namespace's root: nobody, the user a
        # worker switches to, does not exist there.
        master = "user root root;\nmaster_process off;" if in_user_namespace_as_root() else ""
        conf = NGINX_CONF.format(master=master, folder=self.folder, http=self.http,
                                 https=self.https, certificate=certificate, key=key,
                                 body=body.decode())
        (self.folder / "nginx.conf").write_text(conf)
        self.process = subprocess.Popen(
            ["nginx", "-p", self.folder, "-c", self.folder / "nginx.conf"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.folder / "start.log", "wb"), preexec_fn=_die_with_parent)
        wait_for(lambda: self.process.poll() is not None
                 or (port_open(self.http) and port_open(self.https)), 20, "nginx")
        if self.process.poll() is not None:
            raise BenchError("nginx did not start: " + (self.folder / "start.log").read_text())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)


def wrk(url, connections, seconds, expected, method="GET", body=b"", close=False, folder=None):
    """One wrk run in which every answer must be a 200 with the body
    `expected`. Returns requests per second and the p99 latency in ms;
    raises BenchError on any wrong answer or socket error."""
    folder = pathlib.Path(folder)
    (folder / "expected").write_bytes(expected)
    (folder / "body").write_bytes(body)
    command = ["wrk", "-t", str(min(connections, 4)), "-c", str(connections),
               "-d", f"{seconds:g}s", "--timeout", "10s", "-s", WRK_SCRIPT]
    if close:
        command += ["-H", "Connection: close"]
    command += [url, "--", folder / "expected", method, folder / "body"]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    match = re.search(r"^RESULT (.*)$", output, re.M)
    if not match:
        raise BenchError(f"wrk printed no result:\n{output}")
    result = {k: int(v) for k, v in (pair.split("=") for pair in match.group(1).split())}
    errors = {k: result[k] for k in ("connect", "read", "write", "status", "timeout", "bad")
              if result[k]}
    if errors or result["requests"] == 0:
        raise BenchError(f"{url}: {result['requests']} answers, wrong or failed: {errors}")
    return {"rate": result["requests"] / (result["duration_us"] / 1e6),
            "p99": result["p99_us"] / 1000}
