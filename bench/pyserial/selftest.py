"""The harness checks itself (see job_selftest.cpp): a clean transfer must
pass and a damaged one must fail at whichever end checks it."""
import farend
import pattern
import ports
import results
import transfer


def expect(ser, peer, direction, size, expected, what, clean, verb=None, data=None):
    finished, _, ok, detail = transfer.run(ser, peer, direction, size, expected, verb, data)
    if finished:
        results.check("pyserial", what, ok == clean, detail)
    return finished


def job(options):
    size = options.sizes[0]
    peer = farend.start([options.peer])
    if peer is None:
        return 1
    expected = pattern.make(size)
    damaged = bytearray(expected)
    damaged[size // 2] ^= 0x5A
    ser = ports.open_binary(peer.path)
    # The doubled stream goes last: its extra byte would otherwise reach the next transfer.
    done = (expect(ser, peer, "duplex", size, expected, "selftest.clean-transfer-passes", True)
            and expect(ser, peer, "tx", size, expected, "selftest.peer-finds-damaged-byte",
                       False, data=bytes(damaged))
            and expect(ser, peer, "rx", size, expected, "selftest.host-finds-doubled-byte",
                       False, verb="source-doubled"))
    ser.close()
    farend.stop(peer)
    return 0 if done else 1
