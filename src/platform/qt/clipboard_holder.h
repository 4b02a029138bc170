// Keeping the clipboard's text after the program has ended.
//
// On X11 the clipboard's text lives in the program that owns it. When Scanwerk ends while it
// still owns the clipboard, it hands the text to a holder: the same executable started again
// with SCANWERK_CLIPBOARD_HOLDER=1 in its environment and the text on its standard input. The
// holder takes the clipboard, reports that it owns it, and lives until another program takes
// the clipboard over or the display goes away. A clipboard manager, where one runs, may take the
// text from the holder; the holder then ends.
#pragma once

#include <sys/types.h>

#include <optional>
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

// The holder notes its process in a record, so that the next holder on the same display can end
// it. The record lives in a folder that only this user can change: `runtime_folder`
// ($XDG_RUNTIME_DIR) when it is one, else `temporary_base`/scanwerk-UID, made with mode 0700.
// A folder counts when it is this user's own, no link, and written by no one else. Gives an open
// descriptor of the folder, or -1 when there is none (no record then).
int open_record_folder(const char* runtime_folder, const std::string& temporary_base);
// The process the record `name` in `folder` names; nothing when there is no such record, it is a
// link, or it holds no process id.
std::optional<pid_t> noted_holder(int folder, const std::string& name);
// Writes `pid` as the record `name` in `folder`: created anew (never through a link, never into a
// file that is there) and moved into the record's place. False when it could not be written.
bool note_holder(int folder, const std::string& name, pid_t pid);

}  // namespace scanwerk
