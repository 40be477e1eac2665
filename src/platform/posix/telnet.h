// The telnet side of a network port with the serial options of RFC 2217:
// the byte stream both ways and the commands inside it, as plain functions
// over byte buffers. Nothing here does I/O.
#ifndef TAVRELCOM_POSIX_TELNET_H
#define TAVRELCOM_POSIX_TELNET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace posix {

const uint8_t TELNET_IAC = 255;
const uint8_t TELNET_DONT = 254;
const uint8_t TELNET_DO = 253;
const uint8_t TELNET_WONT = 252;
const uint8_t TELNET_WILL = 251;
const uint8_t TELNET_SB = 250;
const uint8_t TELNET_SE = 240;

const uint8_t OPTION_BINARY = 0;
const uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
const uint8_t OPTION_COM_PORT = 44;

// The client's com port commands; the server answers each with the same
// number plus SERVER_REPLY_OFFSET.
enum ComPortCommand : uint8_t {
    COM_SIGNATURE = 0,
    COM_SET_BAUDRATE = 1,
    COM_SET_DATASIZE = 2,
    COM_SET_PARITY = 3,
    COM_SET_STOPSIZE = 4,
    COM_SET_CONTROL = 5,
    COM_NOTIFY_LINESTATE = 6,
    COM_NOTIFY_MODEMSTATE = 7,
    COM_FLOWCONTROL_SUSPEND = 8,
    COM_FLOWCONTROL_RESUME = 9,
    COM_SET_LINESTATE_MASK = 10,
    COM_SET_MODEMSTATE_MASK = 11,
    COM_PURGE_DATA = 12,
    COM_COMMAND_COUNT = 13
};
const uint8_t SERVER_REPLY_OFFSET = 100;

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL (flow) and PURGE-DATA.
const uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
const uint8_t STOPSIZE_1 = 1, STOPSIZE_2 = 2, STOPSIZE_1_5 = 3;
const uint8_t CONTROL_FLOW_NONE = 1, CONTROL_FLOW_XONXOFF = 2, CONTROL_FLOW_RTSCTS = 3;
const uint8_t PURGE_RECEIVED = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;

// The longest subnegotiation kept; a longer one is read to its end and dropped.
const size_t SUBNEGOTIATION_MAX = 64;

// What the server has said about the com port so far.
struct ComPortState {
    bool agreed = false;                      // it said DO COM-PORT-OPTION
    bool refused = false;                     // it said DONT COM-PORT-OPTION
    bool suspended = false;                   // FLOWCONTROL-SUSPEND without a RESUME since
    uint32_t replies[COM_COMMAND_COUNT] = {}; // the last value answered per command
    uint32_t answered = 0;                    // bit per command: answered since cleared
    uint8_t lineState = 0;
    uint8_t modemState = 0;
};

enum class TelnetState : uint8_t { Data, Command, Option, SubOption, SubData, SubCommand };

// Where a stream from the server is between two reads.
struct TelnetDecoder {
    TelnetState state = TelnetState::Data;
    uint8_t verb = 0; // WILL, WONT, DO or DONT awaiting its option
    uint8_t subOption = 0;
    uint8_t sub[SUBNEGOTIATION_MAX] = {};
    size_t subLength = 0;
    bool subTooLong = false;
    // Options in force: ours (the server said DO) and the server's (we said DO).
    bool ours[256] = {};
    bool theirs[256] = {};
    ComPortState port;
};

// Takes n bytes from the server. The data bytes among them go to data (room
// for n) and their count is returned; commands update the decoder, and the
// answers they call for (an option refused, one agreed) are appended to
// answers. A command split across calls is carried over whole.
size_t DecodeFromServer(TelnetDecoder *decoder, const uint8_t *in, size_t n, uint8_t *data,
                        std::string *answers);

// The data bytes as they go to the server: each 0xFF doubled. out has room
// for 2n; the count written is returned.
size_t EncodeToServer(const uint8_t *in, size_t n, uint8_t *out);

// IAC SB COM-PORT-OPTION command value... IAC SE, the value's 0xFF doubled.
std::string ComPortMessage(uint8_t command, const uint8_t *value, size_t n);
// The same with a one-byte value, and SET-BAUDRATE's four bytes (network order).
std::string ComPortByte(uint8_t command, uint8_t value);
std::string ComPortBaud(uint32_t baud);

// What the client says first: WILL COM-PORT-OPTION.
std::string ComPortOffer();

} // namespace posix

#endif
