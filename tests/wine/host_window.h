// A message-only window that records every message the library posts to it.
#ifndef TAVRELCOM_WINE_HOST_WINDOW_H
#define TAVRELCOM_WINE_HOST_WINDOW_H

#include <windows.h>

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Records messages from WM_APP up; NULL on failure.
HWND CreateRecordingWindow();
void DestroyRecordingWindow(HWND window);

// Dispatches whatever arrives for ms milliseconds.
void PumpFor(DWORD ms);
// Dispatches until count messages (message, code) were recorded in all, or the bound.
int PumpUntil(UINT message, WPARAM code, unsigned count, DWORD boundMs);

unsigned CountRecorded(UINT message, WPARAM code);
// Recorded messages whose second parameter was not 0.
unsigned CountNonZeroLParam();
unsigned RecordedTotal();

#endif
