#!/usr/bin/env python3
"""Floods `wexo --server-only` on loopback with connections that never prove themselves, while a
healthy caller sends GET /health on a fresh connection every 50 ms, and prints what the caller saw.

  python3 bench/connection_flood.py [--wexo build/g++/cli/wexo] [--cap N] SCENARIO ...

Scenarios (several may be given; each runs against a fresh Server in a throwaway HOME):
  silent-tls      1,100 TCP connections to the TLS port that send nothing
  half-hello      1,100 that send the first bytes of a ClientHello and stop
  full-hello      1,100 that send a whole ClientHello and never answer the ServerHello
  gateway         1,500 upgrades of /v1/agent-gateway/connect that never send a hello
  gateway-waves   waves of 600 such upgrades every 10 s for 45 s
  plain-on-tls    one plain HTTP request to the TLS port: prints the answer
  bare-lf         a chunked body whose chunk-size lines end in a bare LF: prints the answer

For each flood: the caller's calls, how many failed, how many failed after the first 2 s, and the
span of time over which they failed. The Server binds 127.0.0.1 only.
"""
import argparse
import os
import resource
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

GATEWAY_UPGRADE = (b"GET /v1/agent-gateway/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   b"Sec-WebSocket-Version: 13\r\n\r\n")
HALF_HELLO = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x5a\x5a"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client_hello():
    """The bytes of a whole ClientHello, as Python's TLS client sends it."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=False)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


class Server:
    def __init__(self, wexo, tls, cap):
        self.home = tempfile.mkdtemp(prefix="wexo-flood-")
        self.port = free_port()
        self.tls = tls
        scheme = "https" if tls else "http"
        env = dict(os.environ, HOME=self.home, NO_COLOR="1")
        if cap:
            env["WEXO_MAX_CONNECTIONS"] = str(cap)
        self.process = subprocess.Popen(
            [wexo, "--server-only", "-c", f"server.address={scheme}://127.0.0.1:{self.port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.3)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def health_call(port, tls):
    """True when GET /health was answered 200 within 3 s on a new connection."""
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=3)
    except OSError as e:
        return False, f"connect: {e}"
    try:
        raw.settimeout(3)
        stream = raw
        if tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            stream = context.wrap_socket(raw)
        stream.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        reply = b""
        while b"\r\n" not in reply:
            chunk = stream.recv(4096)
            if not chunk:
                break
            reply += chunk
        ok = reply.startswith(b"HTTP/1.1 200")
        return ok, "" if ok else f"answer: {reply[:40]!r}"
    except (OSError, ssl.SSLError) as e:
        return False, f"{type(e).__name__}: {e}"
    finally:
        raw.close()


def caller(port, tls, duration, results):
    start = time.time()
    while time.time() - start < duration:
        at = time.time() - start
        ok, why = health_call(port, tls)
        results.append((at, ok, why))
        time.sleep(0.05)


def open_flood(port, count, first, held):
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            if first:
                s.sendall(first)
            held.append(s)
        except OSError:
            pass


def run_flood(args, name, tls, flood, duration):
    server = Server(args.wexo, tls, args.cap)
    held = []
    results = []
    try:
        calling = threading.Thread(target=caller, args=(server.port, tls, duration, results))
        flooding = threading.Thread(target=flood, args=(server.port, held))
        calling.start()
        flooding.start()
        flooding.join()
        calling.join()
    finally:
        for s in held:
            s.close()
        server.stop()
    failed = [r for r in results if not r[1]]
    late = [r for r in failed if r[0] >= 2.0]
    span = f"from {failed[0][0]:.1f} s to {failed[-1][0]:.1f} s" if failed else "-"
    why = late[0][2] if late else (failed[0][2] if failed else "")
    print(f"{name}: {len(results)} calls, {len(failed)} failed ({span}), {len(late)} after the first 2 s"
          f"{'; e.g. ' + why if why else ''}", flush=True)


def one_exchange(args, tls, request):
    server = Server(args.wexo, tls, args.cap)
    try:
        s = socket.create_connection(("127.0.0.1", server.port), timeout=90)
        s.sendall(request)
        reply = b""
        start = time.time()
        try:
            while time.time() - start < 90:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except OSError as e:
            reply += f"<{e}>".encode()
        waited = time.time() - start
        s.close()
        first = reply.split(b"\r\n", 1)[0] if reply else b"(no answer)"
        return f"{first.decode(errors='replace')} (closed after {waited:.1f} s)"
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wexo", default="build/g++/cli/wexo")
    parser.add_argument("--cap", type=int, default=0, help="WEXO_MAX_CONNECTIONS (default: the Server's own)")
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    hello = client_hello()
    for scenario in args.scenarios:
        if scenario == "silent-tls":
            run_flood(args, scenario, True, lambda port, held: open_flood(port, 1100, b"", held), 12)
        elif scenario == "half-hello":
            run_flood(args, scenario, True, lambda port, held: open_flood(port, 1100, HALF_HELLO, held), 12)
        elif scenario == "full-hello":
            run_flood(args, scenario, True, lambda port, held: open_flood(port, 1100, hello, held), 12)
        elif scenario == "gateway":
            run_flood(args, scenario, False, lambda port, held: open_flood(port, 1500, GATEWAY_UPGRADE, held), 12)
        elif scenario == "gateway-waves":
            def waves(port, held):
                start = time.time()
                while time.time() - start < 45:
                    open_flood(port, 600, GATEWAY_UPGRADE, held)
                    time.sleep(max(0.0, 10 - (time.time() - start) % 10))
            run_flood(args, scenario, False, waves, 46)
        elif scenario == "plain-on-tls":
            print(f"{scenario}: " + one_exchange(args, True, b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                  flush=True)
        elif scenario == "bare-lf":
            request = (b"POST /v1/local/apps/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Transfer-Encoding: chunked\r\n\r\n5\n{\"a\":\n0\n\n")
            print(f"{scenario}: " + one_exchange(args, False, request), flush=True)
        else:
            parser.error(f"unknown scenario {scenario}")


if __name__ == "__main__":
    main()
