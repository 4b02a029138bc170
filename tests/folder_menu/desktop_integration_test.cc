// The file-manager entries of a registered folder verb: they pass the validators, and a
// program path and a folder full of blanks, quotes, "$", "%" and backslashes reach the program
// unchanged when the entries are started the way each file manager starts them.
#include "shell/folder_menu/desktop_integration.h"

#include <sys/stat.h>

#include <algorithm>

#include "registry_fixture.h"
#include "shell/folder_menu/registry.h"

namespace scanwerk::testing {
namespace {

// Path parts that break naive quoting in every format involved.
constexpr char kWeird[] = " \"dq\" 'sq' $HOME `x` %f %% %1 \\back ; & * ~ #";

// Gives each test a home of its own with a folder whose name carries kWeird. Tests hand the path
// in `record` to the started program through SCANWERK_RECORD and compare what it wrote there with
// the program path and folder they expect.
class DesktopIntegrationTest : public TempHome {
 protected:
  void SetUp() override {
    // The base comes first because both paths below are built from its `root`.
    TempHome::SetUp();
    folder = root + "/Ordner" + kWeird;
    std::filesystem::create_directories(folder);
    record = root + "/record";
  }

  // A recording program at `path`, registered as the verb's program.
  std::int32_t register_recorder(PosixRegistry& registry, const std::string& path) {
    write_recording_program(path);
    return register_program(registry, path);
  }

  // The program's record after a start: its own path and its arguments.
  std::vector<std::string> recorded() const { return split_record(slurp(record)); }

  // `folder` exists after SetUp; `record` is only a path until a test makes a FIFO there or a
  // started program writes it.
  std::string folder, record;
};

// The value of `key` in `group` of a key file, as written (not unescaped).
std::string key_value(const std::string& text, const std::string& group, const std::string& key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) current = line;
    // The "=" directly behind the key keeps "Name" from matching "Name[de]=". The first match in
    // the group wins, and a missing key gives the same empty result as an empty value.
    if (current == "[" + group + "]" && line.starts_with(key + "=")) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// A key-file string value as GLib's key-file reader returns it.
std::string key_file_unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. Otherwise the pair becomes
    // one character: \s a blank, \n, \t and \r their control characters, and any other character
    // itself, so two backslashes give one.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

// A path as Thunar (g_shell_quote) and Nemo with Quote=single put it in place of %f / %F.
std::string single_quoted(const std::string& path) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote is
  // added and the string is opened again: it's becomes 'it'\''s'.
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `command` with `code` replaced by the quoted folder and %% by %, as those file managers
// expand their command lines.
std::string expand(const std::string& command, char code, const std::string& folder) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    // Codes other than `code` and "%%" vanish. With code 'F' and folder "/a", the command "x%%f
    // %F" gives "x%f '/a'". The inserted folder is not scanned again, so the "%f" in its own name
    // survives.
    if (command[i] == '%' && i + 1 < command.size()) {
      char next = command[++i];
      if (next == '%') out += '%';
      if (next == code) out += single_quoted(folder);
      continue;
    }
    out += command[i];
  }
  return out;
}

// The command must end in one blank and %1, and what stands before that is the program, however
// many blanks it has. A missing, quoted or attached placeholder, or nothing in front of it, gives
// no program at all.
TEST(ProgramOfCommand, EverythingBeforeTheFinalPlaceholder) {
  struct Row {
    const char* command;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"/usr/bin/scanwerk %1", "/usr/bin/scanwerk"},
      {"/opt/a b/scan werk %1", "/opt/a b/scan werk"},
      {"/opt/x %1/scanwerk %1", "/opt/x %1/scanwerk"},  // only the last one is the placeholder
      {"/opt/x/scanwerk  %1", "/opt/x/scanwerk "},      // the path may end in a blank
      {"/usr/bin/scanwerk", std::nullopt},
      {"/usr/bin/scanwerk \"%1\"", std::nullopt},
      {"/usr/bin/scanwerk%1", std::nullopt},
      {" %1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(program_of_command(row.command), row.want);
  }
}

TEST(NautilusScriptName, UnsafeCharactersAreReplaced) {
  struct Row {
    std::string label, want;
  };
  // The long labels show a limit of 200 bytes, with "ü" taking two. In the first, 150 + 2 + 48 =
  // 200 fits. In the second, "ü" would end at byte 201, so it is dropped whole and 199 remain.
  const Row rows[] = {
      {"Testlesen", "Testlesen"},
      {"Prüfen & lesen", "Prüfen & lesen"},
      {"a/b", "a_b"},
      {".hidden", "_hidden"},
      {"..", "_."},
      {"line\nbreak", "line_break"},
      {std::string(150, 'a') + "ü" + std::string(100, 'b'),
       std::string(150, 'a') + "ü" + std::string(48, 'b')},
      {std::string(199, 'a') + "ü", std::string(199, 'a')},  // not cut inside the "ü"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(nautilus_script_name(row.label), row.want);
  }
}

// Registers two labels and programs in turn and has the entries judged by outside tools, then
// reads the values back through each format's own unescaping. A fault in quoting shows up either
// as a validator error or as a changed value.
TEST_F(DesktopIntegrationTest, EntriesPassTheirValidators) {
  if (!have_program("desktop-file-validate") || !have_program("xmllint")) {
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) or xmllint (libxml2-utils) "
                    "is missing";
  }
  struct Row {
    std::string label, program;
  };
  // The second row combines characters special to XML, key files and Exec lines, so a missing
  // escape in one of the formats shows.
  const Row rows[] = {
      {"Testlesen", "/usr/bin/scanwerk"},
      {"Prüfen & <lesen> \"x\" \\ 50%", root + "/Programme" + kWeird + "/scanwerk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label + " / " + row.program);
    // Both rows use the same home, so the second one also has to replace the entries of the first.
    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(enter_key(registry, "folder\\shell\\scanwerk", row.label).set, 0);
    ASSERT_EQ(enter_key(registry, "folder\\shell\\scanwerk\\command", row.program + " %1").set, 0);

    ProcessResult entry = run_process({"desktop-file-validate", desktop_entry()});
    EXPECT_EQ(entry.status, 0) << entry.output;
    EXPECT_EQ(entry.output.find("error"), std::string::npos) << entry.output;

    // A service menu is a KDE form: the validator knows only applications to carry MimeType,
    // Actions and TryExec. Everything else in it must pass, the action's Exec included.
    ProcessResult menu = run_process({"desktop-file-validate", service_menu()});
    // The validator's exit status is not checked here, because the tolerated KDE complaints count
    // as errors too. Its output is judged line by line instead: a line with "error" passes only if
    // it names one of the three keys and the type "Service".
    std::istringstream lines(menu.output);
    for (std::string line; std::getline(lines, line);) {
      bool kde_form = line.find("but the type is \"Service\"") != std::string::npos &&
                      (line.find("key \"MimeType\"") != std::string::npos ||
                       line.find("key \"Actions\"") != std::string::npos ||
                       line.find("key \"TryExec\"") != std::string::npos);
      EXPECT_TRUE(kde_form || line.find("error") == std::string::npos) << line;
    }
    EXPECT_EQ(mode_of(service_menu()) & 0111, 0111u) << "KDE runs only executable menus";
    // All three execute bits are asked for, and the file name is derived from the label by the
    // same function the registration is tested with above.
    EXPECT_EQ(mode_of(data + "/nautilus/scripts/" + nautilus_script_name(row.label)) & 0111, 0111u);

    ProcessResult xml = run_process({"xmllint", "--noout", thunar_actions()});
    EXPECT_EQ(xml.status, 0) << xml.output;
    ProcessResult name = run_process({"xmllint", "--xpath",
                                      "string(/actions/action[unique-id='scanwerk-scanwerk']/name)",
                                      thunar_actions()});
    // The string() of XPath resolves the XML references, so the result compares with the plain
    // label. The line break is added by xmllint when it prints.
    EXPECT_EQ(name.output, row.label + "\n");

    // Name is unescaped before the comparison, while Selection and Extensions hold nothing to
    // escape and are compared as written.
    const std::string nemo = slurp(nemo_action());
    EXPECT_EQ(key_file_unescape(key_value(nemo, "Nemo Action", "Name")), row.label);
    EXPECT_EQ(key_value(nemo, "Nemo Action", "Selection"), "s");
    EXPECT_EQ(key_value(nemo, "Nemo Action", "Extensions"), "dir;");
    EXPECT_EQ(key_value(slurp(desktop_entry()), "Desktop Entry", "MimeType"), "inode/directory;");
    // Both desktop-entry forms vanish with the program: their TryExec names it.
    EXPECT_EQ(key_file_unescape(key_value(slurp(desktop_entry()), "Desktop Entry", "TryExec")),
              row.program);
    EXPECT_EQ(key_file_unescape(key_value(slurp(service_menu()), "Desktop Entry", "TryExec")),
              row.program);
  }
}

// Each program is registered and then started twice: from the desktop entry, and from an
// application entry built around the Exec line of the service menu.
TEST_F(DesktopIntegrationTest, DesktopEntriesStartTheProgramWithTheFolderThroughGio) {
  if (!have_program("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
  // The record is a FIFO here because gio may return before the program has written anything.
  // Reading it waits for the program, where a plain file could be looked at too early.
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  const std::string programs[] = {
      root + "/bin/scanwerk",                                    // the plain case
      root + "/Pro gramme \"dq\" 'sq' $HOME `x` \\b/scan werk",  // no "%": Exec names it directly
      root + "/Programme" + kWeird + "/scan %u werk",            // "%": started through /bin/sh
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(register_recorder(registry, program), 0);

    // The Dolphin action's Exec follows the same rules; a launcher of desktop entries runs it
    // from an application entry of its own.
    const std::string action_exec =
        key_value(slurp(service_menu()), "Desktop Action scanwerk", "Exec");
    const std::string action_entry = root + "/action.desktop";
    // The Exec value goes in exactly as written in the service menu. Unescaping it first would
    // change what the launcher parses.
    spit(action_entry,
         "[Desktop Entry]\nType=Application\nName=Action\nExec=" + action_exec + "\n");

    for (const std::string& entry : {desktop_entry(), action_entry}) {
      SCOPED_TRACE(entry);
      ProcessResult launch =
          run_process({"gio", "launch", entry, folder}, {"SCANWERK_RECORD=" + record});
      ASSERT_EQ(launch.status, 0) << launch.output;
      // The wait ends after 30 seconds, so a program that did not start fails the test instead of
      // blocking it.
      std::optional<std::string> written = await_fifo(record, std::chrono::seconds(30));
      ASSERT_TRUE(written) << "the program was not started";
      // The whole record is compared: the program's own path first, then the folder as a single
      // argument. A folder split at a blank would give more elements.
      EXPECT_EQ(split_record(*written), (std::vector<std::string>{program, folder}));
    }
  }
}

// Runs the installed script once for each way a folder can reach it: as an argument, through the
// selection variable, or through the current folder when neither is given.
TEST_F(DesktopIntegrationTest, TheNautilusScriptPassesTheFolderUnchanged) {
  const std::string programs[] = {
      root + "/Programme" + kWeird + "/scanwerk",
      root + "/line\nbreak/scanwerk",  // only the script can hold it
  };
  // Split in two so that one case can pass the bare name while the script runs in the parent
  // folder.
  const std::string parent = folder_of(folder);
  const std::string name = name_of(folder);
  struct Way {
    const char* comment;
    std::vector<std::string> arguments;
    std::vector<std::string> env;
    std::string cwd;
    std::string want;  // the folder the program must receive
  };
  // With several lines selected, only the first path is used. An argument that is not absolute is
  // joined to the current folder, so "-n" arrives as a full path ending in "/-n" and cannot be
  // taken for an option.
  const Way ways[] = {
      {"absolute argument", {folder}, {}, root, folder},
      {"argument relative to the current folder", {name}, {}, parent, folder},
      {"selection list only, several lines",
       {},
       {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS=" + folder + "\n" + root + "/other\n"},
       root,
       folder},
      {"nothing selected: the folder shown", {}, {}, folder, folder},
      {"a name that looks like an option", {"-n"}, {}, folder, folder + "/-n"},
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    PosixRegistry registry(registry_places_from_environment());
    // The result is left unchecked because the path with the line break cannot be written to the
    // other entries. The next line makes sure of the script itself.
    register_recorder(registry, program);
    // The position must be 0: the script has to begin with the mark that tells it from a script of
    // the user's.
    ASSERT_EQ(slurp(nautilus_script()).find(nautilus_script_mark("scanwerk")), 0u);
    for (const Way& way : ways) {
      SCOPED_TRACE(way.comment);
      // Without this, a record from the previous case could pass for this one when the program did
      // not start.
      std::filesystem::remove(record);
      std::vector<std::string> argv = {nautilus_script()};
      argv.insert(argv.end(), way.arguments.begin(), way.arguments.end());
      std::vector<std::string> env = way.env;
      env.push_back("SCANWERK_RECORD=" + record);
      ProcessResult run = run_process(argv, env, way.cwd);
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(recorded(), (std::vector<std::string>{program, way.want}));
    }
  }
}

// Undoes the layers in the order a file manager does: first the file format's escaping, then the
// placeholders, then the shell's quoting. A program path with "%F" and "%f" in it must come out
// whole after all three.
TEST_F(DesktopIntegrationTest, NemoAndThunarCommandLinesPassTheFolderUnchanged) {
  if (!have_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is missing";
  // The codes in the name are the ones the two managers expand, so they arrive intact only if the
  // entry writes their "%" doubled.
  const std::string program = root + "/Programme" + kWeird + "/scan %F %f werk";
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_recorder(registry, program), 0);

  const std::string nemo_exec =
      key_file_unescape(key_value(slurp(nemo_action()), "Nemo Action", "Exec"));
  // expand() puts the folder in single quotes, which matches Nemo only while the entry asks for
  // that kind of quoting.
  ASSERT_EQ(key_value(slurp(nemo_action()), "Nemo Action", "Quote"), "single");
  // XPath returns the command with its XML references already resolved. The line break xmllint
  // adds does no harm at the end of a shell command.
  ProcessResult thunar = run_process(
      {"xmllint", "--xpath", "string(/actions/action[unique-id='scanwerk-scanwerk']/command)",
       thunar_actions()});
  ASSERT_EQ(thunar.status, 0) << thunar.output;

  struct Row {
    const char* comment;
    std::string line;
  };
  const Row rows[] = {
      {"Nemo", expand(nemo_exec, 'F', folder)},
      {"Thunar", expand(thunar.output, 'f', folder)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::filesystem::remove(record);
    // Both split the line by the shell's quoting rules (GLib's parser, or a shell).
    ProcessResult run = run_process({"/bin/sh", "-c", row.line}, {"SCANWERK_RECORD=" + record});
    ASSERT_EQ(run.status, 0) << row.line << "\n" << run.output;
    EXPECT_EQ(recorded(), (std::vector<std::string>{program, folder})) << row.line;
  }
}

TEST_F(DesktopIntegrationTest, TextThatNoEntryFormatHoldsRefusesOnlyThoseParts) {
  const std::string program = root + "/bad\xff/scan\twerk";
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(enter_key(registry, "folder\\shell\\scanwerk", "Testlesen").set, 0);
  std::uint64_t handle = 0;
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\scanwerk\\command", handle), 0);
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, program + " %1", 0), kErrorCantWrite);
  std::vector<std::string> parts;
  for (const std::string& problem : registry.problems()) {
    parts.push_back(problem.substr(0, problem.find(':')));
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"Desktop-Eintrag", "Dolphin-Dienstmenü", "Nemo-Aktion",
                                             "Thunar-Aktion"}));
  EXPECT_FALSE(exists(desktop_entry()));
  EXPECT_FALSE(exists(thunar_actions()));
  write_recording_program(program);
  ProcessResult run = run_process({nautilus_script(), folder}, {"SCANWERK_RECORD=" + record});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(recorded(), (std::vector<std::string>{program, folder}));
}

TEST_F(DesktopIntegrationTest, NautilusScriptsFollowTheMenuTextAndSpareTheUsersOwn) {
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0);
  const std::string scripts = data + "/nautilus/scripts/";
  ASSERT_TRUE(exists(scripts + "Testlesen"));
  const std::string users_script = "#!/bin/sh\necho mine\n";
  spit(scripts + "Mine", users_script, 0755);

  // A new menu text renames the script: the old one is ours and goes.
  ASSERT_EQ(enter_key(registry, "folder\\shell\\scanwerk", "Lesetest").set, 0);
  EXPECT_TRUE(exists(scripts + "Lesetest"));
  EXPECT_FALSE(exists(scripts + "Testlesen"));
  EXPECT_EQ(slurp(scripts + "Mine"), users_script);

  // A script of the user's under the menu text is kept, and only that part fails.
  std::uint64_t handle = 0;
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\scanwerk", handle), 0);
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, "Mine", 0), kErrorCantWrite);
  ASSERT_EQ(registry.problems().size(), 1u);
  EXPECT_TRUE(registry.problems()[0].starts_with("Nautilus-Skript: ")) << registry.problems()[0];
  EXPECT_EQ(slurp(scripts + "Mine"), users_script);
  EXPECT_TRUE(exists(scripts + "Lesetest")) << "ours stays until it can be replaced";
}

// --- Thunar's uca.xml

const std::string kOurs =
    "<action>\n\t<name>Testlesen</name>\n\t<unique-id>scanwerk-scanwerk</unique-id>\n</action>";
// Its unique-id differs from the one searched for, so a merge has to carry it through byte for
// byte, with its tabs and empty elements.
const std::string kUsers =
    "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1234567890123456-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action</description>\n\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n\t<directories/>\n</action>";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// `levels` elements each inside the one before.
std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<action>";
  for (int i = 0; i < levels; ++i) text += "</action>";
  return text;
}

TEST(ThunarActions, OurActionIsMergedAndEverythingElseKept) {
  const std::string old_ours =
      "<action><name>Alt</name><unique-id>scanwerk-scanwerk</unique-id>"
      "<command>'/old' %f</command></action>";
  const std::string odd_users =  // comments, CDATA, references and attributes of the user's
      "<action lang='de'><!-- mine --><name>A &amp; B &#x263A;</name>"
      "<command><![CDATA[echo <%f>]]></command><unique-id>x</unique-id></action>";
  // Three megabytes of the user's actions: the parser reads it in pieces, the places stay exact.
  std::string many_users;
  for (int i = 0; i < 10000; ++i) many_users += kUsers + "\n";
  struct Row {
    const char* comment;
    std::string existing, want;
  };
  const Row rows[] = {
      {"no file yet", "", kDeclaration + "<actions>\n" + kOurs + "\n</actions>\n"},
      {"ours behind ten thousand of the user's",
       "<actions>\n" + many_users + old_ours + "\n" + kUsers + "\n</actions>",
       "<actions>\n" + many_users + kOurs + "\n" + kUsers + "\n</actions>"},
      {"the user's action stays first", kDeclaration + "<actions>\n" + kUsers + "\n</actions>\n",
       kDeclaration + "<actions>\n" + kUsers + "\n" + kOurs + "\n</actions>\n"},
      {"an older action of ours is replaced in place",
       kDeclaration + "<actions>\n" + old_ours + "\n" + kUsers + "\n</actions>",
       kDeclaration + "<actions>\n" + kOurs + "\n" + kUsers + "\n</actions>"},
      {"our id spelled with a reference and CDATA is still ours",
       "<actions><action><unique-id>scanwerk&#45;<![CDATA[scanwerk]]></unique-id></action>"
       "</actions>",
       "<actions>" + kOurs + "</actions>"},
      {"copies of ours are cut to one",
       "<actions>\n" + old_ours + "\n" + kUsers + "\n" + old_ours + "\n</actions>",
       "<actions>\n" + kOurs + "\n" + kUsers + "\n\n</actions>"},
      {"an empty root", kDeclaration + "<actions/>\n",
       kDeclaration + "<actions>\n" + kOurs + "\n</actions>\n"},
      {"the user's odd markup and no line breaks",
       "<?xml version='1.0' encoding='utf-8'?><!-- top --><actions>" + odd_users + "</actions>",
       "<?xml version='1.0' encoding='utf-8'?><!-- top --><actions>" + odd_users + "\n" + kOurs +
           "\n</actions>"},
      {"100 levels, as deep as a file may go", "<actions>" + nested(99) + "</actions>",
       "<actions>" + nested(99) + "\n" + kOurs + "\n</actions>"},
      {"a unique-id outside an action is not an action",
       "<actions><unique-id>scanwerk-scanwerk</unique-id></actions>",
       "<actions><unique-id>scanwerk-scanwerk</unique-id>\n" + kOurs + "\n</actions>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::string problem;
    std::optional<std::string> merged =
        merge_thunar_actions(row.existing, "scanwerk-scanwerk", kOurs, problem);
    ASSERT_TRUE(merged) << problem;
    EXPECT_EQ(*merged, row.want);
  }
}

TEST(ThunarActions, AFileThatCannotBeReadSafelyIsRefused) {
  struct Row {
    const char* comment;
    std::string existing;
  };
  const Row rows[] = {
      {"not XML", "this is not xml"},
      {"blanks only", "  \n"},
      {"another root", "<menu><action/></menu>"},
      {"unclosed root", "<actions><action></action>"},
      {"crossed elements", "<actions><action><name></action></name></actions>"},
      {"text after the root", "<actions/>junk"},
      {"a second root", "<actions/><actions/>"},
      {"an unknown entity", "<actions><action><name>&nbsp;</name></action></actions>"},
      {"a bare ampersand", "<actions><action><name>a & b</name></action></actions>"},
      {"an unclosed comment", "<actions><!-- </actions>"},
      {"a declaration not at the start", "\n<?xml version=\"1.0\"?><actions/>"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><actions/>"},
      {"not UTF-8", "<actions><action><name>\xe4</name></action></actions>"},
      {"a control character", std::string("<actions>\x01</actions>")},
      {"a document type with its own entities",
       "<!DOCTYPE actions [<!ENTITY x \"y\">]><actions>&x;</actions>"},
      {"a repeated attribute", "<actions a='1' a='2'/>"},
      {"an unquoted attribute", "<actions a=1/>"},
      {"a reference to a forbidden character", "<actions>&#1;</actions>"},
      {"101 levels", "<actions>" + nested(100) + "</actions>"},
      {"50,000 levels", "<actions>" + nested(50000) + "</actions>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::string problem;
    EXPECT_FALSE(merge_thunar_actions(row.existing, "scanwerk-scanwerk", kOurs, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// A uca.xml that cannot be read as actions (cut off, or nested 50,000 levels deep) stays as it
// is: the registration writes every other part, and the removal takes everything else away.
TEST_F(DesktopIntegrationTest, AnUnreadableThunarFileFailsOnlyThatPart) {
  const std::string binary = std::getenv("SCANWERK_BINARY") ? std::getenv("SCANWERK_BINARY") : "";
  const std::string rows[] = {
      "<actions>\n" + kUsers + "\n<!-- cut off here",
      kDeclaration + "<actions>\n" + kUsers + nested(50000) + "\n</actions>\n",
  };
  for (const std::string& broken : rows) {
    SCOPED_TRACE(broken.substr(0, 60));
    std::filesystem::remove_all(data);
    spit(thunar_actions(), broken);
    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(enter_key(registry, "folder\\shell\\scanwerk", "Testlesen").set, 0);
    std::uint64_t handle = 0;
    ASSERT_EQ(registry.create_key(1, "folder\\shell\\scanwerk\\command", handle), 0);
    EXPECT_EQ(registry.set_value(handle, "", kRegSz, "/usr/bin/scanwerk %1", 0), kErrorCantWrite);
    ASSERT_EQ(registry.problems().size(), 1u);
    EXPECT_TRUE(registry.problems()[0].starts_with("Thunar-Aktion: ")) << registry.problems()[0];
    EXPECT_EQ(slurp(thunar_actions()), broken);
    EXPECT_TRUE(leftovers(config + "/Thunar").empty());
    for (const std::string& path :
         {desktop_entry(), service_menu(), nautilus_script(), nemo_action()}) {
      EXPECT_TRUE(exists(path)) << path;
    }
    if (binary.empty()) continue;
    const ProcessResult run = run_process({binary, "--remove-menu-entry"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Nicht entfernt: Thunar-Aktion: " + thunar_actions() +
                              " ist nicht als Aktionen lesbar"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(slurp(thunar_actions()), broken);
    EXPECT_FALSE(exists(desktop_entry()));
  }
}

// Nothing is written through a link: a link where a file or its folder must go (as dotfile
// managers leave them, or as someone else plants them for root to follow) stays as it is and
// what it points at is untouched; that part of the registration fails, the others are written.
TEST_F(DesktopIntegrationTest, ALinkWhereAnEntryMustGoIsLeftAndNothingElsewhereIsTouched) {
  struct Row {
    const char* what;
    std::string link;  // where the link stands
    bool folder;       // it stands for a folder
    std::string kept;  // an entry that is still written
  };
  // `kept` names an entry outside the linked place, so each row can show that the other parts were
  // still written. For the linked folder of the desktop entries that has to be the Thunar file.
  const Row rows[] = {
      {"desktop entry", desktop_entry(), false, thunar_actions()},
      {"service menu", service_menu(), false, desktop_entry()},
      {"Nautilus script", data + "/nautilus/scripts/Testlesen", false, desktop_entry()},
      {"Nemo action", nemo_action(), false, desktop_entry()},
      {"Thunar actions", thunar_actions(), false, desktop_entry()},
      {"folder of the desktop entries", data + "/applications", true, thunar_actions()},
      {"Thunar's folder", config + "/Thunar", true, desktop_entry()},
  };
  const std::string elsewhere = root + "/elsewhere";
  const std::string theirs = kDeclaration + "<actions>\n" + kUsers + "\n</actions>\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty home. remove_all deletes a link itself and does not follow it,
    // so the links of the previous row go as well.
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(std::filesystem::path(row.link).parent_path());
    const std::string target = row.folder ? elsewhere : elsewhere + "/file";
    // The target is a valid action file, so even for Thunar the refusal comes from the link and
    // not from unreadable content. Mode 0600 is set so that a later change of the rights would
    // show.
    if (!row.folder) spit(target, theirs, 0600);
    std::filesystem::create_symlink(target, row.link);

    PosixRegistry registry(registry_places_from_environment());
    // One refused part decides the result of the whole call, though the checks below find other
    // entries and the database written.
    EXPECT_EQ(register_program(registry, "/usr/bin/scanwerk"), kErrorCantWrite);
    EXPECT_TRUE(std::filesystem::is_symlink(row.link));
    if (row.folder) {
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written where the link points";
    } else {
      EXPECT_EQ(slurp(target), theirs);
      EXPECT_EQ(mode_of(target), 0600u);
      // One directory entry means that no temporary or renamed file was left next to the target.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere),
                              std::filesystem::directory_iterator()),
                1);
    }
    EXPECT_TRUE(exists(row.kept)) << "the other parts are still written";
    EXPECT_TRUE(exists(database()));
  }
}

// A folder of another user where an entry must go (root registering with someone else's
// HOME): that part fails and nothing is written into the folder.
TEST_F(DesktopIntegrationTest, AFolderOfAnotherUserGetsNoEntry) {
  // Changing a folder's owner to another user takes root's rights on Linux, so the test skips
  // itself for everybody else.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string applications = data + "/applications";
  std::filesystem::create_directories(applications);
  ASSERT_EQ(::chown(applications.c_str(), 65534, 65534), 0);
  PosixRegistry registry(registry_places_from_environment());
  EXPECT_EQ(register_program(registry, "/usr/bin/scanwerk"), kErrorCantWrite);
  EXPECT_TRUE(std::filesystem::is_empty(applications));
  EXPECT_TRUE(exists(thunar_actions()));
  // The same when the folder does not exist yet but the one it would be made in is another's.
  std::filesystem::remove_all(data);
  // Only the upper folder is created and given away. An empty result then shows that not even the
  // missing subfolder was made in it.
  std::filesystem::create_directories(data + "/kio");
  ASSERT_EQ(::chown((data + "/kio").c_str(), 65534, 65534), 0);
  EXPECT_EQ(register_program(registry, "/usr/bin/scanwerk"), kErrorCantWrite);
  EXPECT_TRUE(std::filesystem::is_empty(data + "/kio"));
}

// scanwerk --remove-menu-entry after two registrations: every file they wrote goes, the
// database too, and uca.xml is the user's again byte for byte, their own action kept.
TEST_F(DesktopIntegrationTest, RemovalTakesEveryEntryAwayAndKeepsTheUsersThunarAction) {
  const std::string users = kDeclaration + "<actions>\n" + kUsers + "\n</actions>\n";
  const std::vector<std::string> written = {desktop_entry(), service_menu(), nautilus_script(),
                                            nemo_action(), database()};
  const std::string binary = std::getenv("SCANWERK_BINARY") ? std::getenv("SCANWERK_BINARY") : "";
  // Through the library, then through the program's command line.
  for (const bool by_program : {false, true}) {
    SCOPED_TRACE(by_program ? "scanwerk --remove-menu-entry" : "remove_registration");
    if (by_program && binary.empty()) GTEST_SKIP() << "SCANWERK_BINARY is not set";
    spit(thunar_actions(), users);
    // A folder that was there before the registration stays, though it is empty again.
    std::filesystem::create_directories(data + "/applications");
    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0);
    ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0);
    for (const std::string& path : written) ASSERT_TRUE(exists(path)) << path;
    ASSERT_NE(slurp(thunar_actions()), users);

    std::vector<std::string> removed;
    if (by_program) {
      const ProcessResult run = run_process({binary, "--remove-menu-entry"});
      EXPECT_EQ(run.status, 0) << run.output;
      std::istringstream lines(run.output);
      for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with("Entfernt: ")) << line;
        removed.push_back(line.substr(10));
      }
    } else {
      const RemovalReport report = remove_registration(registry_places_from_environment());
      EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
      removed = report.removed;
    }
    std::vector<std::string> expected = written;
    expected.push_back(thunar_actions() + " (scanwerk-scanwerk)");
    // The folders the registration made, empty again.
    for (const char* folder : {"/kio/", "/kio/servicemenus/", "/nautilus/", "/nautilus/scripts/",
                               "/nemo/", "/nemo/actions/", "/scanwerk/"}) {
      expected.push_back(data + folder);
    }
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const std::string& path : written) EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(slurp(thunar_actions()), users);
    EXPECT_TRUE(std::filesystem::is_empty(data + "/applications"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data),
                            std::filesystem::directory_iterator()),
              1);

    // Once more: nothing left to remove, nothing touched.
    const RemovalReport again = remove_registration(registry_places_from_environment());
    EXPECT_TRUE(again.removed.empty());
    EXPECT_TRUE(again.problems.empty());
    EXPECT_EQ(slurp(thunar_actions()), users);
  }
}

// Removal leaves what is not the registration's: a link where an entry would be, a Nautilus
// script of the same name that is the user's own.
TEST_F(DesktopIntegrationTest, RemovalLeavesLinksAndTheUsersOwnScript) {
  const std::string target = root + "/elsewhere/file";
  spit(target, "fremd\n");
  std::filesystem::create_directories(data + "/applications");
  std::filesystem::create_symlink(target, desktop_entry());
  // This script has the name a registration would use but does not begin with the registration's
  // mark.
  spit(nautilus_script(), "#!/bin/sh\necho eigenes Skript\n", 0755);
  // Nothing was registered in this home, so an empty list of removed items is the right outcome,
  // and the link and the script must both outlast the call.
  const RemovalReport report = remove_registration(registry_places_from_environment());
  EXPECT_TRUE(report.removed.empty()) << ::testing::PrintToString(report.removed);
  EXPECT_EQ(report.problems.size(), 1u) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(std::filesystem::is_symlink(desktop_entry()));
  EXPECT_EQ(slurp(target), "fremd\n");
  EXPECT_EQ(slurp(nautilus_script()), "#!/bin/sh\necho eigenes Skript\n");
}

// The folders the registration made go when they are empty again; a folder that was there
// before stays, empty or not, and so does a made folder that now holds a file of the user's.
TEST_F(DesktopIntegrationTest, RemovalTakesAwayTheFoldersItMadeWhenTheyAreEmpty) {
  const std::vector<std::string> folders = {
      "/kio",  "/kio/servicemenus", "/nautilus",     "/nautilus/scripts",
      "/nemo", "/nemo/actions",     "/applications", "/scanwerk"};
  struct Row {
    const char* comment;
    std::vector<std::string> there_before;  // folders made before the registration
    std::string users_file;                 // a file of the user's put there after it
    std::vector<std::string> stay;          // the folders left after the removal
  };
  const Row rows[] = {
      {"none there before", {}, {}, {}},
      {"there before: kept though empty",
       {"/kio/servicemenus", "/nemo"},
       {},
       {"/kio", "/kio/servicemenus", "/nemo"}},
      {"made, but now holding the user's file",
       {},
       "/nemo/actions/mine.nemo_action",
       {"/nemo", "/nemo/actions"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(config);
    for (const std::string& folder : row.there_before) {
      std::filesystem::create_directories(data + folder);
    }
    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0);
    if (!row.users_file.empty()) spit(data + row.users_file, "[Nemo Action]\n");
    const RemovalReport report = remove_registration(registry_places_from_environment());
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    for (const std::string& folder : folders) {
      const bool stays = std::find(row.stay.begin(), row.stay.end(), folder) != row.stay.end();
      EXPECT_EQ(exists(data + folder), stays) << folder;
    }
    // The base folders were made too: they go with the rest when nothing is left in them.
    EXPECT_EQ(exists(data), !row.stay.empty());
    EXPECT_FALSE(exists(config));
    if (!row.users_file.empty()) {
      EXPECT_TRUE(exists(data + row.users_file));
    }
  }
}

// A link on the way to an entry's folder (not only in its last place) is not followed: the
// registration writes nothing where it leads, and the removal deletes nothing there.
TEST_F(DesktopIntegrationTest, ThroughALinkOnTheWayNothingIsWrittenOrRemoved) {
  struct Row {
    std::string link;  // below the data folder, pointing to `elsewhere`
    std::string file;  // the entry below the link
    std::string content;
  };
  const Row rows[] = {
      {"kio", "servicemenus/scanwerk-scanwerk.desktop", "[Desktop Entry]\n"},
      {"nemo", "actions/scanwerk-scanwerk.nemo_action", "[Nemo Action]\n"},
      {"nautilus", "scripts/Testlesen", nautilus_script_mark("scanwerk") + "exit 0\n"},
      {"scanwerk", "registry.reg", "SCANWERK REGISTRY 1\n"},
  };
  const std::string elsewhere = root + "/elsewhere";
  const std::string binary = std::getenv("SCANWERK_BINARY") ? std::getenv("SCANWERK_BINARY") : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(elsewhere);
    const std::string target = elsewhere + "/" + row.file;
    std::filesystem::create_directories(folder_of(target));
    std::filesystem::create_directories(data);
    std::filesystem::create_symlink(elsewhere, data + "/" + row.link);

    PosixRegistry registry(registry_places_from_environment());
    EXPECT_NE(register_program(registry, "/usr/bin/scanwerk"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder_of(target))) << "written where the link leads";

    spit(target, row.content);
    const RemovalReport report = remove_registration(registry_places_from_environment());
    EXPECT_FALSE(report.problems.empty());
    EXPECT_EQ(slurp(target), row.content) << "removed where the link leads";
    if (!binary.empty()) {
      const ProcessResult run = run_process({binary, "--remove-menu-entry"});
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find("Nicht entfernt: an der Stelle eines Ordners steht ein Link"),
                std::string::npos)
          << run.output;
      EXPECT_EQ(slurp(target), row.content);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(data + "/" + row.link));
  }
}

// Thunar shows the system's actions ($XDG_CONFIG_DIRS/Thunar/uca.xml) only while the user has no
// uca.xml: the registration starts the user's file from the system's, and the removal gives the
// menu back as it was.
TEST_F(DesktopIntegrationTest, ThunarsSystemActionsStayThroughRegistrationAndRemoval) {
  if (!have_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is missing";
  const std::string system =
      kDeclaration + "<actions>\n" + kUsers + "\n" +
      "<action>\n\t<icon>edit-find</icon>\n\t<name>Search for Files</name>\n"
      "\t<unique-id>1234567890123456-2</unique-id>\n\t<command>catfish --path=%f</command>\n"
      "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";
  const std::string second_system = system_config + "/second";
  // The menu Thunar shows: the user's file when there is one, else the first system file.
  auto menu_file = [&] {
    if (exists(thunar_actions())) return thunar_actions();
    for (const std::string& dir : {system_config + "/first", second_system}) {
      if (exists(dir + "/Thunar/uca.xml")) return dir + "/Thunar/uca.xml";
    }
    return std::string();
  };
  auto menu = [&] {
    const std::string file = menu_file();
    if (file.empty()) return std::string();
    return run_process({"xmllint", "--xpath", "/actions/action/unique-id/text()", file}).output;
  };
  struct Row {
    const char* comment;
    bool system_file;
    std::string users;  // the user's uca.xml before, empty: none
  };
  const Row rows[] = {
      {"the system's file, none of the user's", true, {}},
      {"no file at all", false, {}},
      {"the user's own file beside the system's", true,
       kDeclaration + "<actions>\n" + kUsers + "\n</actions>\n"},
  };
  // The first folder of XDG_CONFIG_DIRS has no Thunar file: the second one's counts.
  ::setenv("XDG_CONFIG_DIRS", (system_config + "/first:relative:" + second_system).c_str(), 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(second_system);
    if (row.system_file) spit(second_system + "/Thunar/uca.xml", system);
    if (!row.users.empty()) spit(thunar_actions(), row.users);
    const std::string before = menu();
    if (row.system_file && row.users.empty()) {
      ASSERT_EQ(before, "1234567890123456-1\n1234567890123456-2\n");
    }

    PosixRegistry registry(registry_places_from_environment());
    ASSERT_EQ(register_program(registry, "/usr/bin/scanwerk"), 0)
        << ::testing::PrintToString(registry.problems());
    EXPECT_EQ(menu(), before + "scanwerk-scanwerk\n");
    if (row.users.empty() && row.system_file) {
      // Started from the system's file byte for byte, ours added before its end.
      const std::string users = slurp(thunar_actions());
      const std::size_t close = system.rfind("</actions>");
      EXPECT_EQ(users.substr(0, close), system.substr(0, close));
      EXPECT_EQ(users.substr(users.size() - 11), "</actions>\n");
    }

    const RemovalReport report = remove_registration(registry_places_from_environment());
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(menu(), before);
    // The user's own file stays theirs, byte for byte; one the registration started goes.
    EXPECT_EQ(exists(thunar_actions()), !row.users.empty());
    if (!row.users.empty()) {
      EXPECT_EQ(slurp(thunar_actions()), row.users);
    }
  }
}

// After the program is gone (removed without --remove-menu-entry), the entries whose file
// managers know no TryExec run nothing: one line on standard error, status 1.
TEST_F(DesktopIntegrationTest, EntriesOfAProgramThatIsGoneRunNothing) {
  if (!have_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is missing";
  const std::string program = root + "/Programme" + kWeird + "/scanwerk";
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_recorder(registry, program), 0);
  const std::string nemo_exec =
      key_file_unescape(key_value(slurp(nemo_action()), "Nemo Action", "Exec"));
  const std::string thunar_command =
      run_process({"xmllint", "--xpath",
                   "string(/actions/action[unique-id='scanwerk-scanwerk']/command)",
                   thunar_actions()})
          .output;
  struct Way {
    const char* comment;
    std::vector<std::string> argv;
  };
  const Way ways[] = {
      {"Nautilus script", {nautilus_script(), folder}},
      {"Nemo action", {"/bin/sh", "-c", expand(nemo_exec, 'F', folder)}},
      {"Thunar action", {"/bin/sh", "-c", expand(thunar_command, 'f', folder)}},
  };
  for (const bool gone : {false, true}) {
    if (gone) {
      // In its place a folder of that name, which is no program either.
      std::filesystem::remove(program);
      std::filesystem::create_directories(program);
    }
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.comment) + (gone ? ", program gone" : ", program there"));
      std::filesystem::remove(record);
      const ProcessResult run = run_process(way.argv, {"SCANWERK_RECORD=" + record});
      if (!gone) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(recorded(), (std::vector<std::string>{program, folder}));
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "Scanwerk ist nicht installiert: " + program + "\n");
      EXPECT_FALSE(exists(record));
    }
  }
}

}  // namespace
}  // namespace scanwerk::testing
