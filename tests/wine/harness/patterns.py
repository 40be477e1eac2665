"""Byte patterns the host programs send; tests/wine/test_data.cpp builds the same."""

UPLOAD_LINE = 256
UPLOAD_LINES = 256
SEQUENCE_LINE = 100
RESERVED = {0x0A, 0x0D, 0x1B}
ALLOWED = [v for v in range(256) if v not in RESERVED]


def upload_line(k):
    body = bytes(ALLOWED[(k * 31 + j * 7) % len(ALLOWED)] for j in range(5, UPLOAD_LINE - 1))
    return b"D%03d:" % k + body + b"\n"


def sequence_lines(first, total):
    """Numbered lines of SEQUENCE_LINE bytes (the last one shorter); returns (lines, next)."""
    lines = []
    seq = first
    while total > 0:
        length = min(total, SEQUENCE_LINE)
        head = b"Q%04d " % (seq % 10000)
        letters = bytes(ord("a") + (seq + j) % 26 for j in range(6, length - 1))
        lines.append((head + letters)[: length - 1] + b"\n")
        total -= length
        seq += 1
    return lines, seq


def escape(data):
    """How the instrument shows bytes in its RX/TX reports."""
    out = []
    for c in data:
        if 0x20 <= c <= 0x7E and c != 0x5C:
            out.append(chr(c))
        else:
            out.append("\\x%02X" % c)
    return "".join(out)


def cycling_text(length):
    return "".join(chr(ord("a") + i % 26) for i in range(length))
