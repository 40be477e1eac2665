// The tty's own record of its input and output rates (termios2), which the
// termios calls cannot show for rates outside their table.
#ifndef TAVRELCOM_TEST_LINE_SPEEDS_H
#define TAVRELCOM_TEST_LINE_SPEEDS_H

bool LineSpeeds(int fd, unsigned *input, unsigned *output);

#endif
