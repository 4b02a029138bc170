// The unexpected-error report and the mail to the maintainer.
#pragma once

#include <cstdint>
#include <string>

#include "state/run_state.h"

namespace scanwerk {

// The handler of the run's trap: closes the open file, sounds the tone, names the failing part,
// asks whether to prepare a mail and hands it over on OK. Marks the run as failure-reported.
void unexpected_error_report(RunState& state, std::int32_t error_number, std::int16_t part);
// Builds the mailto: URL with subject and body and hands it to the desk. An address that
// maintainer_address_usable refuses is left out of the URL.
void mail_fehler(RunState& state, const std::string& body);
// Percent-encoding of a mailto: URL component (unreserved characters stay, every other byte
// becomes %HH with upper-case digits).
std::string percent_encode(const std::string& text);
// The address as the address part of a mailto: URL (RFC 6068): bytes that a URI cannot hold
// and "%", "/", "?", "#", "[", "]" become %HH; the rest stays.
std::string address_part(const std::string& address);
// True when `address` names one recipient and adds no header to the URL: not empty, and
// without "?", "&", "," (a second recipient) or control characters.
bool maintainer_address_usable(const std::string& address);

}  // namespace scanwerk
