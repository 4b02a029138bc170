// The hand-over of a URL to the desktop's opener on POSIX systems (xdg-open), watched for its
// failure: shared by the front ends that hand the mail over.
#pragma once

#include <string>

namespace scanwerk {

// Hands `url` to xdg-open as its one argument (no shell), with standard input /dev/null and its
// output on `output_fd` (-1: /dev/null), and with the stopping signals, which this program
// blocks, reaching it again. Watches it for a few seconds: false when it could not be started
// or ended with a failure (no program for the URL's scheme, say); true when it succeeded or
// still runs.
bool open_with_xdg_open(const std::string& url, int output_fd);

}  // namespace scanwerk
