#include "run/program_entry.h"

#include <cstdio>

#include "run/command_line.h"
#include "run/help_text.h"
#include "run/los.h"

namespace scanwerk {

std::optional<int> answer_options(const std::vector<std::string>& args,
                                  const EarlyRequests& system) {
  const CommandLineRequest request = command_line_request(args, system.exists);
  if (request != CommandLineRequest::run && system.before_answer) system.before_answer();
  switch (request) {
    case CommandLineRequest::help:
      std::fputs(system.help_text != nullptr ? system.help_text : kHelpText, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineRequest::version:
      std::printf("Scanwerk %s\n", kVersionText);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineRequest::remove_menu_entry:
      if (system.remove_menu_entry) return system.remove_menu_entry();
      [[fallthrough]];
    case CommandLineRequest::usage:
      std::fputs(usage_text(args.front()).c_str(), stderr);
      return kExitUsage;
    case CommandLineRequest::run:
      break;
  }
  return std::nullopt;
}

std::string joined_start_path(const std::vector<std::string>& args) {
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) path += (i == 0 ? "" : " ") + args[i];
  return path;
}

std::unique_ptr<Frontend> choose_frontend(UiChoice ui) {
  if (ui == UiChoice::terminal) return make_terminal_frontend();
  auto desktop = make_desktop_frontend({.forced = ui == UiChoice::desktop});
  if (desktop || ui == UiChoice::desktop) return desktop;
  return make_terminal_frontend();
}

int run_program(Frontend& frontend, DiskService& disk, ClockService& clock,
                RegistryService& registry, const std::vector<std::string>& args,
                const Settings& settings) {
  Services services{disk, clock, frontend.window(), frontend.desk(), registry};
  return frontend.run([&] { return program_main(args, services, settings); });
}

}  // namespace scanwerk
