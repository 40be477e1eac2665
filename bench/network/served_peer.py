#!/usr/bin/python3
"""A benchmark far end behind ser2net: starts the given far end program,
serves its pty with Debian's ser2net on a loopback port (RFC 2217 or raw
TCP, by TAVRELCOM_BENCH_SERVE), reports the network name in place of the
pty's path, and passes the far end's commands and reports through.

    served_peer.py PROGRAM [ARGS...]     (what --peer of a driver runs)
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SER2NET = "/usr/sbin/ser2net"
LISTEN_S = 10.0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    """From the kernel's table: a connection to find out would take the tty."""
    wanted = ":%04X" % port
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(wanted) and fields[3] == "0A":
                return True
    return False


def serve(tty, telnet, folder):
    port = free_port()
    accepter = ("telnet(rfc2217),tcp" if telnet else "tcp") + f",127.0.0.1,{port}"
    config = os.path.join(folder, "ser2net.yaml")
    with open(config, "w") as out:
        out.write("%YAML 1.1\n---\nconnection: &served\n"
                  f"  accepter: {accepter}\n  connector: serialdev,{tty},9600n81,local\n"
                  "  options:\n    kickolduser: false\n")
    server = subprocess.Popen([SER2NET, "-n", "-c", config, "-P", os.path.join(folder, "pid")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + LISTEN_S
    while not listening(port):
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            return None, None
        time.sleep(0.01)
    return server, ("rfc2217://" if telnet else "tcp://") + f"127.0.0.1:{port}"


def pass_commands(peer):
    for line in sys.stdin.buffer:
        peer.stdin.write(line)
        peer.stdin.flush()
    peer.stdin.close()


def main():
    telnet = os.environ.get("TAVRELCOM_BENCH_SERVE", "rfc2217") == "rfc2217"
    peer = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            bufsize=0)
    ready = peer.stdout.readline().decode().strip()
    if not ready.startswith("READY "):
        peer.kill()
        return 1
    with tempfile.TemporaryDirectory(prefix="tavrel-bench-ser2net-") as folder:
        server, name = serve(ready[len("READY "):], telnet, folder)
        if server is None:
            peer.kill()
            return 1
        out = sys.stdout.buffer
        out.write(f"READY {name}\n".encode())
        out.flush()
        threading.Thread(target=pass_commands, args=(peer,), daemon=True).start()
        for line in peer.stdout:
            out.write(line)
            out.flush()
        peer.wait()
        server.terminate()
        server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
