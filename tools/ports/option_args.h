// Command-line pieces tavrel-ports and tavrel-term parse alike.
#ifndef TAVREL_OPTION_ARGS_H
#define TAVREL_OPTION_ARGS_H

#include <string>

// The arguments and the index of the next one to take.
struct ArgCursor {
    int argc;
    char **argv;
    int next;
};

// The value of an option given as "--opt value" or "--opt=value": the
// inline one when there is one (else nullptr), else the next argument.
bool TakeOptionValue(ArgCursor *args, const std::string &option, const char *inlineValue,
                     std::string *value, std::string *error);

// Decimal digits only, no sign, within low..high; leading zeros allowed.
bool ParseDecimal(const std::string &text, unsigned low, unsigned high, unsigned *value);

#endif
