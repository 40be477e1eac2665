// The telnet stream from and to the server. Options: binary transmission
// and suppress-go-ahead are agreed either way, the com port option is ours
// to offer, everything else is refused; an answer goes only to a request
// that would change what is in force, so two peers never loop.
#include "telnet.h"

namespace posix {

namespace {

bool Acceptable(uint8_t option, bool ours) {
    if (option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD)
        return true;
    return ours && option == OPTION_COM_PORT;
}

void Answer(std::string *answers, uint8_t verb, uint8_t option) {
    answers->push_back(char(TELNET_IAC));
    answers->push_back(char(verb));
    answers->push_back(char(option));
}

// DO and DONT ask about our side of an option, WILL and WONT about theirs.
void Negotiate(TelnetDecoder *d, uint8_t verb, uint8_t option, std::string *answers) {
    bool aboutOurs = verb == TELNET_DO || verb == TELNET_DONT;
    bool enable = verb == TELNET_DO || verb == TELNET_WILL;
    bool &inForce = aboutOurs ? d->ours[option] : d->theirs[option];
    uint8_t yes = aboutOurs ? TELNET_WILL : TELNET_DO;
    uint8_t no = aboutOurs ? TELNET_WONT : TELNET_DONT;
    if (aboutOurs && option == OPTION_COM_PORT) {
        d->port.agreed = enable; // the answer to the offer we made first
        d->port.refused = !enable;
        inForce = enable;
        return;
    }
    if (enable == inForce)
        return;
    if (enable && !Acceptable(option, aboutOurs)) {
        Answer(answers, no, option);
        return;
    }
    inForce = enable;
    Answer(answers, enable ? yes : no, option);
}

uint32_t ValueOf(const uint8_t *value, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | value[i];
    return v;
}

// A com port message from the server; one of a size that its command does
// not have is dropped.
void ComPortReply(ComPortState *port, const uint8_t *sub, size_t n) {
    if (n == 0 || sub[0] < SERVER_REPLY_OFFSET)
        return;
    uint8_t command = uint8_t(sub[0] - SERVER_REPLY_OFFSET);
    size_t size = n - 1;
    if (command >= COM_COMMAND_COUNT || command == COM_SIGNATURE)
        return;
    if (command == COM_FLOWCONTROL_SUSPEND || command == COM_FLOWCONTROL_RESUME) {
        if (size == 0)
            port->suspended = command == COM_FLOWCONTROL_SUSPEND;
        return;
    }
    size_t expected = command == COM_SET_BAUDRATE ? 4 : 1;
    if (size != expected)
        return;
    uint32_t value = ValueOf(sub + 1, size);
    if (command == COM_NOTIFY_LINESTATE)
        port->lineState = uint8_t(value);
    if (command == COM_NOTIFY_MODEMSTATE)
        port->modemState = uint8_t(value);
    port->replies[command] = value;
    port->answered |= 1u << command;
}

void EndSubnegotiation(TelnetDecoder *d) {
    if (d->subOption == OPTION_COM_PORT && !d->subTooLong)
        ComPortReply(&d->port, d->sub, d->subLength);
    d->subLength = 0;
    d->subTooLong = false;
}

void KeepSubByte(TelnetDecoder *d, uint8_t byte) {
    if (d->subLength < SUBNEGOTIATION_MAX)
        d->sub[d->subLength++] = byte;
    else
        d->subTooLong = true;
}

// The byte after an IAC in the data: a doubled 0xFF is data, a verb wants
// its option, SB opens a subnegotiation; any other command (NOP, GA, ...) or
// a byte that is no command at all is dropped with its IAC.
TelnetState AfterIac(TelnetDecoder *d, uint8_t byte, uint8_t *data, size_t *count) {
    if (byte == TELNET_IAC) {
        data[(*count)++] = byte;
        return TelnetState::Data;
    }
    if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
        d->verb = byte;
        return TelnetState::Option;
    }
    if (byte == TELNET_SB)
        return TelnetState::SubOption;
    return TelnetState::Data;
}

// Inside a subnegotiation an IAC is doubled data or the SE that ends it;
// anything else ends it unfinished and is read as the command it is.
TelnetState AfterSubIac(TelnetDecoder *d, uint8_t byte, uint8_t *data, size_t *count) {
    if (byte == TELNET_IAC) {
        KeepSubByte(d, byte);
        return TelnetState::SubData;
    }
    if (byte == TELNET_SE) {
        EndSubnegotiation(d);
        return TelnetState::Data;
    }
    d->subLength = 0;
    d->subTooLong = false;
    return AfterIac(d, byte, data, count);
}

} // namespace

size_t DecodeFromServer(TelnetDecoder *d, const uint8_t *in, size_t n, uint8_t *data,
                        std::string *answers) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = in[i];
        switch (d->state) {
        case TelnetState::Data:
            if (byte == TELNET_IAC)
                d->state = TelnetState::Command;
            else
                data[count++] = byte;
            break;
        case TelnetState::Command:
            d->state = AfterIac(d, byte, data, &count);
            break;
        case TelnetState::Option:
            Negotiate(d, d->verb, byte, answers);
            d->state = TelnetState::Data;
            break;
        case TelnetState::SubOption:
            d->subOption = byte;
            d->subLength = 0;
            d->subTooLong = false;
            d->state = TelnetState::SubData;
            break;
        case TelnetState::SubData:
            if (byte == TELNET_IAC)
                d->state = TelnetState::SubCommand;
            else
                KeepSubByte(d, byte);
            break;
        case TelnetState::SubCommand:
            d->state = AfterSubIac(d, byte, data, &count);
            break;
        }
    }
    return count;
}

size_t EncodeToServer(const uint8_t *in, size_t n, uint8_t *out) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        out[count++] = in[i];
        if (in[i] == TELNET_IAC)
            out[count++] = TELNET_IAC;
    }
    return count;
}

std::string ComPortMessage(uint8_t command, const uint8_t *value, size_t n) {
    std::string message;
    message.push_back(char(TELNET_IAC));
    message.push_back(char(TELNET_SB));
    message.push_back(char(OPTION_COM_PORT));
    message.push_back(char(command));
    for (size_t i = 0; i < n; ++i) {
        message.push_back(char(value[i]));
        if (value[i] == TELNET_IAC)
            message.push_back(char(TELNET_IAC));
    }
    message.push_back(char(TELNET_IAC));
    message.push_back(char(TELNET_SE));
    return message;
}

std::string ComPortByte(uint8_t command, uint8_t value) {
    return ComPortMessage(command, &value, 1);
}

std::string ComPortBaud(uint32_t baud) {
    const uint8_t value[4] = {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8),
                              uint8_t(baud)};
    return ComPortMessage(COM_SET_BAUDRATE, value, 4);
}

std::string ComPortOffer() {
    return std::string{char(TELNET_IAC), char(TELNET_WILL), char(OPTION_COM_PORT)};
}

} // namespace posix
