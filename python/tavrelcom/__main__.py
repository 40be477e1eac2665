"""Smoke tool: python -m tavrelcom PORT [--name NAME] [--trailer TEXT]

PORT is a COM number (5), a COM name (COM23) or, natively, a device path.

Opens the port, says whether identification passed, then sends each typed
line (with a line end) and prints every line that arrives, until end of input.
"""

import argparse
import codecs
import os
import selectors
import sys
import time

import tavrelcom


def _port_argument(text: str) -> "int | str":
    return int(text) if text.isdigit() else text


def _encoding_argument(text: str) -> str:
    try:
        codecs.lookup(text)
    except LookupError:
        raise argparse.ArgumentTypeError("unknown encoding %r" % text) from None
    return text


def main(argv: "list[str] | None" = None) -> int:
    """Runs the smoke tool; the exit status: 0 done, 1 the port failed, 2 a bad argument."""
    parser = argparse.ArgumentParser(prog="python -m tavrelcom",
                                     description="Open a TavrelCOM port and echo typed lines.")
    parser.add_argument("port", type=_port_argument,
                        help="COM number (5), COM name (COM23) or device path (/dev/ttyUSB0)")
    parser.add_argument("--name", help="expected instrument name (identifies the instrument)")
    parser.add_argument("--trailer", help="expected text after the version number")
    parser.add_argument("--encoding", default=tavrelcom.DEFAULT_ENCODING, type=_encoding_argument,
                        help="text encoding (default latin-1)")
    args = parser.parse_args(argv)

    start = time.monotonic()
    try:
        port = tavrelcom.open(args.port, args.name, args.trailer, encoding=args.encoding)
    except (tavrelcom.OpenFailed, tavrelcom.LibraryNotFound, ValueError) as error:
        print("# %s: %s" % (type(error).__name__, error), file=sys.stderr)
        return 1
    ms = (time.monotonic() - start) * 1000
    asked = args.name is not None or args.trailer is not None
    print("# %s open in %.0f ms; %s" % (port.device, ms, "identification passed"
                                         if asked else "no identification asked"), flush=True)
    with port, selectors.DefaultSelector() as selector:
        selector.register(port, selectors.EVENT_READ, "port")
        selector.register(port.notification_fd(tavrelcom.NOTIFY_ERROR), selectors.EVENT_READ,
                          "error")
        selector.register(sys.stdin, selectors.EVENT_READ, "input")
        typed = b""
        while True:
            for key, _ in selector.select():
                if key.data == "error":
                    error = port.error
                    if error is not None:
                        print("# error: %s" % error, flush=True)
                    continue
                if key.data == "port":
                    try:
                        for line in port.lines(timeout=0):
                            print("< %s" % line, flush=True)
                    except tavrelcom.PortError as error:
                        print("# port lost: %s" % error, flush=True)
                        return 1
                    continue
                chunk = os.read(sys.stdin.fileno(), 4096)
                typed += chunk
                *whole, typed = typed.split(b"\n")
                if not chunk and typed:
                    whole, typed = whole + [typed], b""
                for line in whole:
                    text = line.rstrip(b"\r").decode(sys.stdin.encoding or "utf-8", "replace")
                    try:
                        port.write_line(text, timeout=5)
                    except (UnicodeEncodeError, ValueError, tavrelcom.QueueFull) as error:
                        print("# not sent: %s" % error, flush=True)
                if not chunk:
                    # Replies to the last lines still count: show what comes
                    # within a moment, then close.
                    for line in port.lines(timeout=1):
                        print("< %s" % line, flush=True)
                    print("# %s closed" % port.device, flush=True)
                    return 0


if __name__ == "__main__":
    sys.exit(main())
