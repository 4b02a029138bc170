// Runs a piece of a test as an unprivileged user, for behaviour that permission bits decide
// (root reads every folder whatever its bits say).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace scanwerk::testing {

// Runs `body` in a child process: as the user "nobody" when the test runs as root, as the
// current user otherwise, and hands back the text `body` returned. Without a way to drop the
// privileges (no user "nobody", the change refused) it returns nothing and says why in `why`.
// Whatever `body` needs must be reachable for that user.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body,
                                            std::string& why);

}  // namespace scanwerk::testing
