// Built without the desktop front end: there is never a desktop to use.
#include "platform/frontend.h"

namespace scanwerk {

std::unique_ptr<Frontend> make_desktop_frontend(int&, char**) { return nullptr; }

}  // namespace scanwerk
