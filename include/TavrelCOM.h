/*
 * TavrelCOM: a line-oriented connection to an instrument on a serial COM port.
 *
 * A host opens a port by number (TavrelCOMOpen) or by device name
 * (TavrelCOMOpenDevice), optionally checking that the expected instrument
 * answers, then writes strings or byte blocks and reads whole lines or raw
 * byte blocks. Two background workers per port move the bytes between the
 * device and two fixed 4096-byte queues; the host learns of traffic through
 * event objects it attaches or through a posted message.
 *
 * Every argument and result is 32 bits wide in the Windows DLL. Handles are
 * opaque numbers, not addresses, and each is handed out once: the library
 * finds a handle in its list of open ports before it touches anything, so a
 * stale handle (even one whose port's memory now holds another port) or a
 * foreign one only yields the failure value.
 *
 * Thread safety
 * -------------
 * - All calls may be made from any thread.
 * - Calls on different ports may run at the same time, including opening and
 *   closing: the list of open ports has its own lock.
 * - On one port, reads should come from one thread at a time: two readers
 *   split the data between them in no useful order (each byte still goes to
 *   one of them, and lines stay whole when the buffers hold them). Writes, the
 *   abort, attaching and TavrelCOMGetError may run alongside reads and each
 *   other.
 * - A close waits for the calls already inside the port to finish; from its
 *   start every other call on the handle, and a second close, get the failure
 *   values. After TavrelCOMClose returns the handle stays dead for good.
 * - Events are signalled and messages posted from the port's worker threads.
 *   The library never closes an attached event or window; detach them (attach
 *   NULL / flags 0) or close the port before destroying them.
 *
 * Errors
 * ------
 * Data calls never report device errors. The first failed transfer since the
 * last query is latched per port as a Win32 error code and fetched with
 * TavrelCOMGetError: 995 (ERROR_OPERATION_ABORTED) after an abort cancelled a
 * write; when the line has gone (the device unplugged, the far end closed),
 * 109 (ERROR_BROKEN_PIPE) on Linux and under Wine, where 21
 * (ERROR_NOT_READY) has also been seen with a read pending at the moment,
 * and whatever code the driver gives on Windows. Any code other than 995
 * means the line has failed: close the port and open it again.
 */
#ifndef TAVRELCOM_H
#define TAVRELCOM_H

#ifdef _WIN32
#define TAVRELCOM_API __stdcall
#define TAVRELCOM_EXPORT
#else
#define TAVRELCOM_API
#define TAVRELCOM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define TAVRELCOM_NOEXCEPT noexcept
extern "C" {
#else
#define TAVRELCOM_NOEXCEPT
#endif

/* Notification codes: event slots, message flag bits, first message parameter. */
#define NOTIFY_RECEIVED 1u /* bytes arrived in the receive queue */
#define NOTIFY_TX_EMPTY 2u /* a transmit pass left the transmit queue empty */
#define NOTIFY_ERROR 4u    /* a transfer failed (fires once, then re-attach) */

/* Flow-control selectors for TavrelCOMSetParam. */
#define FLOW_NONE 0u    /* no flow control, RTS held on */
#define FLOW_XONXOFF 1u /* XON/XOFF (DC1/DC3) both ways, RTS held on */
#define FLOW_RTSCTS 2u  /* output waits for CTS, RTS follows the input buffer */

/* Capacity of each of a port's two queues, in bytes. */
#define TAVRELCOM_QUEUE_CAPACITY 4096u

/*
 * Opens COM<port> (port 0 to 9) at 9600 baud, 8-N-1, XON/XOFF, starts the
 * port's workers and, when name or trailer is not NULL, identifies the
 * instrument: "\nVER\n" is sent and the version lines are checked against the
 * expected name (text before the version number) and trailer (text after it).
 * When nothing answers at 9600 baud the port is switched to 19200 and asked
 * again. Result: the port handle, or NULL (port > 9, no such device, device
 * busy, settings refused, start-up failed, instrument not accepted);
 * TavrelCOMOpenError then says why. An open returns once both workers run; an
 * identification goes at the instrument's pace, a pass ending at its end line
 * or after about 2 s, two passes when nothing answers. Reply lines the
 * dialogue did not read stay queued.
 * Port 10 and above: NULL with no device touched (OPEN_ERROR_BAD_PORT);
 * open them with TavrelCOMOpenDevice("COM10").
 */
TAVRELCOM_EXPORT void *TAVRELCOM_API TavrelCOMOpen(unsigned int port, const char *name,
                                                   const char *trailer) TAVRELCOM_NOEXCEPT;

/*
 * The same open, with the device given by name:
 * - "COM0" to "COM255", any letter case, on both systems: on Windows opened as
 *   "\\.\COMn" (which is what makes COM10 and above reachable), on Linux
 *   through TAVRELCOM_COM<n> or the /dev/ttyS<n-1> default as TavrelCOMOpen;
 * - a name that starts with "\\.\" is used as it is;
 * - Linux only: an absolute path, such as "/dev/ttyUSB0", a
 *   "/dev/serial/by-id/..." link or a pty. Only a character device that is
 *   a tty is opened and configured.
 * - Linux only: a network port, "rfc2217://HOST:PORT" (a serial server
 *   speaking RFC 2217: the line settings go to the server, which holds the
 *   remote line's XON/XOFF) or "tcp://HOST:PORT" (raw bytes: the server's
 *   settings hold, TavrelCOMSetParam returns 0, INFO_BAUD is 0, there is no
 *   19200 fallback and 0x11/0x13 pass as data). HOST is a name, an IPv4
 *   address or an IPv6 address in brackets. A server that is busy with
 *   another client gives OPEN_ERROR_BUSY; a connection that drops while open
 *   is a line that has gone (109). A TAVRELCOM_COM<n> mapping may name one.
 * Anything else (NULL, "", "COM256", "COM-1", "COM1x", "NUL", a relative
 * path, a control character, a name longer than the system's limit: 259
 * characters on Windows, 4095 on Linux) gives NULL with OPEN_ERROR_BAD_NAME
 * and no device touched. Result and identification as TavrelCOMOpen.
 */
TAVRELCOM_EXPORT void *TAVRELCOM_API TavrelCOMOpenDevice(const char *device, const char *name,
                                                         const char *trailer) TAVRELCOM_NOEXCEPT;

/*
 * Why the calling thread's last open (TavrelCOMOpen or TavrelCOMOpenDevice;
 * no other call changes it) failed, as a Win32 error code; 0 when it
 * succeeded or no open was made on this thread:
 */
/* OPEN_ERROR_ codes, each with its Win32 name: */
#define OPEN_ERROR_NONE 0u            /* the open succeeded */
#define OPEN_ERROR_NO_DEVICE 2u       /* ERROR_FILE_NOT_FOUND: no such port, no tty there */
#define OPEN_ERROR_NO_PATH 3u         /* ERROR_PATH_NOT_FOUND: a folder of the path is missing */
#define OPEN_ERROR_BUSY 5u            /* ERROR_ACCESS_DENIED: in use elsewhere, or no permission */
#define OPEN_ERROR_BAD_PORT 87u       /* ERROR_INVALID_PARAMETER: TavrelCOMOpen port above 9 */
#define OPEN_ERROR_BAD_NAME 123u      /* ERROR_INVALID_NAME: not a name TavrelCOMOpenDevice takes */
#define OPEN_ERROR_NOT_ACCEPTED 1168u /* ERROR_NOT_FOUND: an instrument answered, not as asked */
#define OPEN_ERROR_NO_ANSWER 1460u    /* ERROR_TIMEOUT: nothing answered the identification */
/* Network ports (Linux): each step has 2 s, the whole open 5 s. */
#define OPEN_ERROR_NO_HOST 11001u         /* WSAHOST_NOT_FOUND: the host name does not resolve */
#define OPEN_ERROR_LOOKUP_TIMEOUT 11002u  /* WSATRY_AGAIN: the name's lookup did not end in time */
#define OPEN_ERROR_REFUSED 1225u          /* ERROR_CONNECTION_REFUSED: nobody listens there */
#define OPEN_ERROR_NET_UNREACHABLE 1231u  /* ERROR_NETWORK_UNREACHABLE */
#define OPEN_ERROR_UNREACHABLE 1232u      /* ERROR_HOST_UNREACHABLE */
#define OPEN_ERROR_CONNECT_TIMEOUT 10060u /* WSAETIMEDOUT: the connection was not made in time */
#define OPEN_ERROR_NOT_RFC2217 50u        /* ERROR_NOT_SUPPORTED: no com port option agreed */
#define OPEN_ERROR_CLOSED 1236u /* ERROR_CONNECTION_ABORTED: the server closed without a word */
/*
 * Any other code is the one the failing system call gave: a device that
 * refused the time-outs or the line settings, memory, start-up.
 */
TAVRELCOM_EXPORT unsigned int TAVRELCOM_API TavrelCOMOpenError(void) TAVRELCOM_NOEXCEPT;

/*
 * Stops the workers, cancels pending output and releases the port. Bytes
 * still queued in either direction are lost. Waits for calls other threads
 * are making on the port to finish, then at most 2 s per worker.
 * An unknown handle, a closed one, or one another thread is closing is
 * ignored.
 */
TAVRELCOM_EXPORT void TAVRELCOM_API TavrelCOMClose(void *handle) TAVRELCOM_NOEXCEPT;

/*
 * Takes one line out of the receive queue into out (capacity bytes, at least
 * 1) as a NUL-terminated string without its line end. A line ends at CR or LF;
 * a run of CR/LF bytes is one line end and line ends in front of text are
 * skipped. A line longer than capacity - 1 is delivered in pieces.
 * Result: 1 when a line (or a piece) was delivered, 0 when no complete line is
 * queued; out then holds an empty string and the next arrival is announced
 * again. out[0] is NUL on every 0 result, also for an unknown handle.
 * NULL out or capacity 0: 0, nothing written, queue untouched.
 * - A piece of a long line and a complete line both give 1: the call cannot
 *   tell them apart for you. Use a capacity larger than the longest line
 *   (more than 4096 gets a whole queue of text without a line end in one
 *   piece) or reassemble.
 * - The line's bytes are copied as they are: a NUL inside a line ends the
 *   text the host sees; the bytes behind it are gone with the line. Read
 *   such data with TavrelCOMReadBinary.
 * - Capacity 1 returns an empty string and takes nothing while text is
 *   queued, for ever: use at least 2.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMRead(void *handle, char *out,
                                                 unsigned int capacity) TAVRELCOM_NOEXCEPT;

/*
 * Takes up to capacity raw bytes (any values, NUL included) out of the receive
 * queue into out; no terminator is added. Result: the number of bytes
 * delivered; 0 for an unknown handle, NULL out or capacity 0.
 * With the opening setting (XON/XOFF), bytes 0x11 and 0x13 from the
 * instrument are taken by the driver as flow control and never arrive here,
 * and a stray 0x13 stops output without any error: binary protocols need
 * TavrelCOMSetParam with FLOW_NONE or FLOW_RTSCTS after the open.
 */
TAVRELCOM_EXPORT unsigned int TAVRELCOM_API
TavrelCOMReadBinary(void *handle, void *out, unsigned int capacity) TAVRELCOM_NOEXCEPT;

/*
 * Queues the string's bytes (without the NUL; no line end is added) for
 * transmission, all or nothing. Result: 1 when queued, 0 for an unknown
 * handle, a NULL text, or too little room in the 4096-byte transmit queue.
 * The text is read only after the handle was found, and never beyond its
 * first 4097 bytes: a text with no NUL among them is refused.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMWrite(void *handle,
                                                  const char *text) TAVRELCOM_NOEXCEPT;

/*
 * Queues length bytes for transmission, all or nothing. Result: 1 when queued
 * (also for length 0), 0 for an unknown handle, NULL bytes with a non-zero
 * length, or too little room.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMWriteBinary(void *handle, const void *bytes,
                                                        unsigned int length) TAVRELCOM_NOEXCEPT;

/*
 * Throws away all output not yet sent, cancels a write held by flow control,
 * releases output stopped by XOFF and queues one ESC byte (0x1B). The receive
 * side is untouched. A cancelled write latches 995 (ERROR_OPERATION_ABORTED).
 * Aborts in quick succession coalesce: each throws away whatever is not yet
 * sent, an earlier abort's ESC included, so the instrument sees at least one
 * ESC after the last abort, not one per call.
 * An unknown handle is ignored.
 */
TAVRELCOM_EXPORT void TAVRELCOM_API TavrelCOMAbort(void *handle) TAVRELCOM_NOEXCEPT;

/*
 * Sets the baud rate and one of the FLOW_ selectors (8-N-1, DTR on).
 * Result: 1 when the device accepted the settings and reads the rate back;
 * 0 for an unknown handle, rate 0 or a selector other than 0, 1 or 2 (the
 * line is not touched), or settings the device refused or a rate it did not
 * take (the previous settings are then restored).
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMSetParam(void *handle, unsigned int baud,
                                                     unsigned int flow) TAVRELCOM_NOEXCEPT;

/*
 * For each of the bits NOTIFY_RECEIVED, NOTIFY_TX_EMPTY and NOTIFY_ERROR set
 * in selector, stores event in that slot (NULL detaches); other slots keep
 * theirs. The received event is signalled on every arrival (and at once when
 * attached while received bytes wait), the transmit-empty event whenever the
 * transmit queue runs empty, the error event once (it is then detached). The call returns once no worker can still signal an event
 * it replaced, so a detached event may be closed right after.
 * Result: 1, or 0 for an unknown handle.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMAttachEvent(void *handle, unsigned int selector,
                                                        void *event) TAVRELCOM_NOEXCEPT;

/*
 * Asks for message number message to be posted to window for the codes whose
 * bits are set in flags (0 turns messages off), replacing earlier settings.
 * The code travels in the first message parameter, the second is 0.
 * NOTIFY_RECEIVED is posted once until a read finds the queue without a
 * complete line (or empties it); NOTIFY_TX_EMPTY on every emptying;
 * NOTIFY_ERROR once, then its flag is cleared. A post the window refuses (a
 * full message queue, a destroyed window) does not count: the next arrival
 * or error is posted again. Window, message and flags are replaced together.
 * A different window or message number starts a new period: the next arrival
 * is posted to it even when the old target was still waiting for a read (the
 * same window and number with new flags keep the period).
 * Result: 1, or 0 for an unknown handle.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMAttachMsg(void *handle, void *window,
                                                      unsigned int message,
                                                      unsigned int flags) TAVRELCOM_NOEXCEPT;

/*
 * Returns the first Win32 error code latched since the previous query and
 * resets it to 0 in the same step; 0 when no transfer failed; 6
 * (ERROR_INVALID_HANDLE) for an unknown handle.
 */
TAVRELCOM_EXPORT unsigned int TAVRELCOM_API TavrelCOMGetError(void *handle) TAVRELCOM_NOEXCEPT;

/* Selectors for TavrelCOMGetInfo. */
#define INFO_RECEIVE_QUEUED 0u  /* bytes waiting in the receive queue */
#define INFO_TRANSMIT_QUEUED 1u /* bytes in the transmit queue, a write in progress included */
#define INFO_BAUD 2u            /* the baud rate in force (19200 after the fallback; 0 on tcp://) */
#define INFO_FLOW 3u            /* the FLOW_ selector in force */

/*
 * One fact about an open port, chosen by an INFO_ selector. Result: the
 * value; 0 for an unknown handle or selector, which cannot be told from a
 * real 0 (an empty queue): check the handle and the selector first.
 * INFO_BAUD and INFO_FLOW are read back from the device, so they show what
 * the driver holds: after the open 9600 and FLOW_XONXOFF, or 19200 when the
 * identification fell back, then whatever TavrelCOMSetParam set.
 */
TAVRELCOM_EXPORT unsigned int TAVRELCOM_API TavrelCOMGetInfo(void *handle, unsigned int selector)
    TAVRELCOM_NOEXCEPT;

/*
 * Throws away what the receive queue and the device driver's input buffer
 * hold, sends nothing, and re-arms the received message so that the next
 * arrival is announced. Bytes arriving while it runs may be kept or thrown
 * away. Output is untouched (TavrelCOMAbort is the output's counterpart).
 * Result: 1, or 0 for an unknown handle.
 */
TAVRELCOM_EXPORT int TAVRELCOM_API TavrelCOMDiscardInput(void *handle) TAVRELCOM_NOEXCEPT;

#ifndef _WIN32
/*
 * POSIX builds only: notification targets for hosts without Win32.
 *
 * An event behaves as a Win32 event object (manual or automatic reset) and a
 * message target as a window's message queue. Both are pollable: the file
 * descriptor is readable (POLLIN) while the event is signalled or a message is
 * waiting, so they fit poll/epoll event loops. Pass the event to
 * TavrelCOMAttachEvent and the target to TavrelCOMAttachMsg as on Windows.
 *
 * After fork() the child holds none of the parent's ports, events or
 * targets: every handle it inherited is unknown to it (calls give their
 * failure values), and nothing it does, its exit included, touches the
 * parent's ports. It may open ports of its own.
 *
 * Port numbers map to devices through the environment: TAVRELCOM_COM<n> (for
 * example TAVRELCOM_COM3=/dev/ttyUSB0) names the tty for COM<n>, or a
 * network port (TAVRELCOM_COM3=rfc2217://lab-pi:4001); without it,
 * COM<n> for n >= 1 is /dev/ttyS<n-1>, and COM0 has no default.
 * TavrelCOMOpenDevice also takes the tty's path or the network name itself.
 */
typedef struct TavrelCOMMessage {
    unsigned int message; /* the message number given to TavrelCOMAttachMsg */
    unsigned long wParam; /* the notification code */
    long lParam;          /* always 0 */
} TavrelCOMMessage;

/* New event, non-signalled; manualReset 0 gives an automatic-reset event. NULL on failure. */
TAVRELCOM_EXPORT void *TavrelCOMEventCreate(int manualReset) TAVRELCOM_NOEXCEPT;
/* Waits up to timeoutMs (0xFFFFFFFF: forever). 1 when signalled (an automatic-reset
 * event is then reset), 0 on time-out or bad handle. */
TAVRELCOM_EXPORT int TavrelCOMEventWait(void *event, unsigned int timeoutMs) TAVRELCOM_NOEXCEPT;
TAVRELCOM_EXPORT void TavrelCOMEventReset(void *event) TAVRELCOM_NOEXCEPT;
/* Readable while the event is signalled; -1 for a bad handle. */
TAVRELCOM_EXPORT int TavrelCOMEventFd(void *event) TAVRELCOM_NOEXCEPT;
TAVRELCOM_EXPORT void TavrelCOMEventClose(void *event) TAVRELCOM_NOEXCEPT;

/* New message target (what a window is on Windows). NULL on failure. */
TAVRELCOM_EXPORT void *TavrelCOMTargetCreate(void) TAVRELCOM_NOEXCEPT;
/* Takes the oldest message, waiting up to timeoutMs. 1 with *out filled, 0 on time-out. */
TAVRELCOM_EXPORT int TavrelCOMTargetGet(void *target, unsigned int timeoutMs,
                                        TavrelCOMMessage *out) TAVRELCOM_NOEXCEPT;
/* Readable while a message is waiting; -1 for a bad handle. */
TAVRELCOM_EXPORT int TavrelCOMTargetFd(void *target) TAVRELCOM_NOEXCEPT;
/* Destroys the target; later posts to it fail, as to a destroyed window. */
TAVRELCOM_EXPORT void TavrelCOMTargetClose(void *target) TAVRELCOM_NOEXCEPT;
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVRELCOM_H */
