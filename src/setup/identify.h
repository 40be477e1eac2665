// The identification dialogue: "\nVER\n" out, version lines back, each
// checked for the expected name and trailer.
#ifndef TAVRELCOM_IDENTIFY_H
#define TAVRELCOM_IDENTIFY_H

#include "engine/port_instance.h"

// Position of the first digit of the line's version field (spaces, then
// three dot-separated digit groups, then a space or the end), or -1.
long FindVersionField(const char *line);

// The running verdict of one dialogue.
struct Verdict {
    const char *expectedName;    // NULL: any name
    const char *expectedTrailer; // NULL: any trailer
    int accepted;
};

enum class ReplyAction { NextPoll, SendContinuation, Finished };

// Examines one reply line (which it may cut) and updates the verdict.
ReplyAction ExamineReplyLine(Verdict *verdict, char *line);

// Updates the verdict from a version line whose field starts at field.
void JudgeVersionLine(Verdict *verdict, char *line, long field);

// 0 when the instrument is accepted (both strings NULL: 0 with no dialogue);
// else why it was refused: ERROR_TIMEOUT when no reply line came,
// ERROR_NOT_FOUND when lines came but not as asked.
DWORD IdentifyInstrument(PortInstance *instance, const char *expectedName,
                         const char *expectedTrailer);

#endif
