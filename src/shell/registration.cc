// The folder context-menu entry "Testlesen" in the registration database.
#include "shell/registration.h"

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "shell/folder_verb.h"
#include "state/proc.h"

namespace scanwerk {

namespace {

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `path` ends in `end`; without telling case apart when `ignore_case`.
bool ends_with(const std::string& path, std::string_view end, bool ignore_case) {
  if (path.size() < end.size()) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (ignore_case ? lower_ascii(tail[i]) != lower_ascii(end[i]) : tail[i] != end[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void chk_reg(RunState& state) {
  ProcScope scope(state, Proc::chk_reg);
  const std::string& path = state.run.start_path;
  if (!ends_with(path, kFolderVerb.own_executable_end, kFolderVerb.end_ignores_case)) return;
  // A folder of that name, or a file that cannot run, is no program: it passes on unchanged.
  if (!state.services.disk.program_file(path)) return;
  for (const FolderVerbKeys& keys : kFolderVerb.keys) {
    if (Reg_Key_Enter(state, keys.verb_key, "Testlesen") == 0) return;
    if (Reg_Key_Enter(state, keys.command_key, folder_verb_command(path)) == 0) return;
  }

  state.run.message_text =
      std::string("Scanwerk wurde erfolgreich in Ihre Registrierung eingetragen!") + kCrLf + kCrLf +
      "Sie können ab sofort ein Verzeichnis auch testlesen lassen, in dem Sie darauf" + kCrLf +
      "ein Rechtsklick machen und im Kontextmenü den Punkt 'Testlesen' anwählen.";
  state.services.desk.message_box(state.run.message_text, "Scanwerk-Registrierung",
                                  kMbOkInformation);
  throw ProgramEnd{0};
}

std::int32_t Reg_Key_Enter(RunState& state, const std::string& key_path, const std::string& value) {
  ProcScope scope(state, Proc::Reg_Key_Enter);
  RegistryService& registry = state.services.registry;
  // Key path and value go to the registry as they stand; the service takes a text's end from
  // its length, so no zero byte is appended.
  std::int32_t result = 0;
  std::uint64_t handle = 0;
  if (registry.create_key(kHkeyClassesRoot, key_path, handle) != kErrorSuccess) return result;
  if (registry.set_value(handle, std::string(), kRegSz, value, 0) == kErrorSuccess) result = -1;
  registry.close_key(handle);
  return result;
}

}  // namespace scanwerk
