// Keeping the clipboard's text after the program has ended.
//
// On X11 the clipboard's text lives in the program that owns it. When Scanwerk ends while it
// still owns the clipboard, it hands the text to a holder: the same executable started again
// with SCANWERK_CLIPBOARD_HOLDER=1 in its environment and the text on its standard input. The
// holder takes the clipboard, reports that it owns it, and lives until another program takes
// the clipboard over or the display goes away. A clipboard manager, where one runs, may take the
// text from the holder; the holder then ends.
#pragma once

#include <string>

namespace scanwerk {

inline constexpr const char* kClipboardHolderVariable = "SCANWERK_CLIPBOARD_HOLDER";

// True in a process started as a holder.
bool is_clipboard_holder();

// The holder's whole life: reads the text from standard input, takes the clipboard, writes one
// line "ok" to standard output, waits. Returns the exit status: 0, or 1 when no display could be
// reached or the clipboard could not be taken.
int run_clipboard_holder();

// Starts a holder for `text` and waits (at most a few seconds) until it owns the clipboard.
// Returns true when it does. Standard output and error of the holder go nowhere, so that a
// caller reading this program's output to its end is not held up by the holder.
bool hand_over_clipboard(const std::string& text);

}  // namespace scanwerk
