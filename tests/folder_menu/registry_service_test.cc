// The registry service over its file: what a registration leaves in the database, the results
// of wrong calls, damaged files, a failing second key, and writes cut off by a crash or a full
// disk.
#include <signal.h>
#include <sys/resource.h>

#include "registry_fixture.h"
#include "shell/folder_menu/folder_menu.h"
#include "shell/folder_menu/registry.h"

namespace scanwerk::testing {
namespace {

using RegistryServiceTest = TempHome;

// At run time the path is /opt/Scan Werk/scan "werk" \x: a space, two double quotes and a
// backslash, so the database test meets the characters that need escaping in the file.
constexpr char kProgram[] = "/opt/Scan Werk/scan \"werk\" \\x";
// The parent keys folder and shell get sections without an "@=" line, because the registration
// creates them on the way but sets no value there. In the last line the file itself holds \"werk\"
// \\x %1: each quote and the backslash gain one backslash, and register_program has appended "
// %1".
constexpr char kDatabaseAfterRegistration[] =
    "SCANWERK REGISTRY 1\n"
    "; Registration database of Scanwerk: keys below HKEY_CLASSES_ROOT with their default "
    "values.\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\folder]\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\folder\\shell]\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\folder\\shell\\scanwerk]\n"
    "@=\"Testlesen\"\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\folder\\shell\\scanwerk\\command]\n"
    "@=\"/opt/Scan Werk/scan \\\"werk\\\" \\\\x %1\"\n";

// make_posix_registry hands back the base type, while problems() is reached through PosixRegistry.
// The cast is on a reference, so a service of another type throws std::bad_cast instead of
// yielding null.
PosixRegistry& posix(RegistryService& service) {
  return dynamic_cast<PosixRegistry&>(service);
}

// Ends each text with a line break for use in failure messages; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

TEST_F(RegistryServiceTest, RegistrationWritesTheSameDatabaseAndEntriesEachTime) {
  // The service takes its folders from the environment the fixture set.
  std::unique_ptr<RegistryService> registry = make_posix_registry();
  // The second round runs over the files of the first, so it shows that registering again neither
  // doubles a section nor changes a byte of the database.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("registration " + std::to_string(round));
    // register_program enters the label key and then the command key and returns the first failing
    // result. ASSERT ends the test at once, since the file checks below mean nothing after a
    // failed registration.
    ASSERT_EQ(register_program(*registry, kProgram), kErrorSuccess)
        << joined(posix(*registry).problems());
    EXPECT_EQ(slurp(database()), kDatabaseAfterRegistration);
    // mode_of gives 0 for a missing file, so these four comparisons also prove that the files
    // exist. The service menu and the Nautilus script must be executable; the desktop entry and
    // the Nemo action are plain files.
    EXPECT_EQ(mode_of(desktop_entry()), 0644u);
    EXPECT_EQ(mode_of(service_menu()), 0755u);
    EXPECT_EQ(mode_of(nautilus_script()), 0755u);
    EXPECT_EQ(mode_of(nemo_action()), 0644u);
    EXPECT_TRUE(exists(thunar_actions()));
    for (const std::string& folder :
         {data + "/scanwerk", data + "/applications", data + "/kio/servicemenus",
          data + "/nautilus/scripts", data + "/nemo/actions", config + "/Thunar"}) {
      // leftovers also returns an empty list for a folder that cannot be opened; that the files in
      // these folders exist is settled by the checks above.
      EXPECT_TRUE(leftovers(folder).empty()) << folder;
    }
  }
  // The base folders that did not exist are the user's own.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(config), 0700u);
}

TEST_F(RegistryServiceTest, FoldersFollowTheEnvironment) {
  // A null pointer removes the variable, while "" sets it to an empty text. The two are separate
  // cases with the same expected fallback. The wanted paths are std::string because some are built
  // from the fixture's home at run time.
  struct Row {
    const char* comment;
    const char* data_home;    // null: unset
    const char* config_home;  // null: unset
    std::string want_data, want_config;
  };
  // HOME stays as the fixture set it and is the base of the fallbacks. The third row covers two
  // cases at once: a relative data path and an empty settings path. In the last row "/x/data//"
  // loses both slashes and becomes "/x/data".
  const Row rows[] = {
      {"both set", "/x/data", "/x/config", "/x/data", "/x/config"},
      {"unset: below HOME", nullptr, nullptr, home + "/.local/share", home + "/.config"},
      {"relative paths do not count", "rel/data", "", home + "/.local/share", home + "/.config"},
      {"trailing slashes dropped", "/x/data//", "/x/config/", "/x/data", "/x/config"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    auto set = [](const char* name, const char* value) {
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    };
    set("XDG_DATA_HOME", row.data_home);
    set("XDG_CONFIG_HOME", row.config_home);
    // The places are worked out from the environment at the moment of this call, so both variables
    // must be set first. Nothing is put back afterwards, because SetUp sets them again for the
    // next test.
    RegistryPlaces places = registry_places_from_environment();
    EXPECT_EQ(places.data_home, row.want_data);
    EXPECT_EQ(places.config_home, row.want_config);
  }
}

TEST_F(RegistryServiceTest, WrongCallsFailAndChangeNothing) {
  PosixRegistry registry(registry_places_from_environment());
  struct Row {
    const char* comment;
    std::int32_t parent;
    std::string path;
    std::int32_t want;
  };
  // Parent 1 is the accepted root, so the rows that use it fail on their path alone. Callers may
  // end a path with a zero byte, which does not count as part of the name; a path of just that
  // byte is therefore as empty as "".
  const Row rows[] = {
      {"parent other than HKEY_CLASSES_ROOT", 2, "folder\\shell\\x", kErrorInvalidHandle},
      {"parent 0", 0, "folder", kErrorInvalidHandle},
      {"empty path", 1, "", kErrorBadPathname},
      {"only the zero byte", 1, std::string(1, '\0'), kErrorBadPathname},
      {"leading separator", 1, "\\folder", kErrorBadPathname},
      {"trailing separator", 1, "folder\\", kErrorBadPathname},
      {"empty part", 1, "folder\\\\shell", kErrorBadPathname},
      {"line break in a name", 1, "folder\nshell", kErrorBadPathname},
      {"part of 256 bytes", 1, "folder\\" + std::string(256, 'a'), kErrorBadPathname},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    std::uint64_t handle = 0;
    EXPECT_EQ(registry.create_key(row.parent, row.path, handle), row.want);
    EXPECT_FALSE(registry.problems().empty());
  }
  // This has to come before the successful create_key below, which writes the database. Up to here
  // a file could come only from one of the refused calls.
  EXPECT_FALSE(exists(database()));

  std::uint64_t handle = 0;
  // One byte less than the last refused row: a part of 255 bytes passes, one of 256 does not. The
  // handle is then used for the wrong set_value calls.
  ASSERT_EQ(registry.create_key(1, "folder\\" + std::string(255, 'a'), handle), 0)
      << "255 bytes is the longest name part";
  const std::string before = slurp(database());
  // The calls go wrong in one argument each: a handle that was not given out, a type other than
  // kRegSz, and a sub-key a\\b whose middle part is empty. The key must still be open here, or the
  // last two would fail for their handle instead.
  EXPECT_EQ(registry.set_value(handle + 100, "", kRegSz, "x", 0), kErrorInvalidHandle);
  EXPECT_EQ(registry.set_value(handle, "", 2, "x", 0), kErrorInvalidParameter);
  EXPECT_EQ(registry.set_value(handle, "a\\\\b", kRegSz, "x", 0), kErrorBadPathname);
  EXPECT_EQ(slurp(database()), before);
  EXPECT_EQ(registry.close_key(handle), kErrorSuccess);
  // Closing ends the handle for good: a second close and a later set_value both get
  // kErrorInvalidHandle.
  EXPECT_EQ(registry.close_key(handle), kErrorInvalidHandle) << "closed twice";
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, "x", 0), kErrorInvalidHandle)
      << "a closed handle";
}

TEST_F(RegistryServiceTest, KeysKeepTheirSpellingAndMatchWithoutCase) {
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(enter_key(registry, "Folder\\Stuff\\Other", "first").set, 0);
  // Finds the key made by the line before despite the different case, replaces "first" with
  // "second" and leaves the stored spelling Folder\Stuff\Other alone.
  ASSERT_EQ(enter_key(registry, "FOLDER\\stuff\\other", "second").set, 0);
  std::uint64_t handle = 0;
  // The explicit length 14 (6 + 1 + 7 bytes) keeps the zero byte inside the string passed below.
  // The value ends at that byte, so the file gets "run me" and the rest is dropped.
  ASSERT_EQ(registry.create_key(1, "folder", handle), 0);
  // A sub-key name in set_value names a key below the handle's.
  ASSERT_EQ(registry.set_value(handle, "stuff\\Other\\command", kRegSz,
                               std::string("run me\0ignored", 14), 0),
            0);
  // Four sections, not seven or more: the differently spelled paths fell on the same keys, and
  // set_value added just the command key. It takes the spelling of its parents from the stored
  // keys.
  EXPECT_EQ(slurp(database()),
            "SCANWERK REGISTRY 1\n"
            "; Registration database of Scanwerk: keys below HKEY_CLASSES_ROOT with their default "
            "values.\n"
            "\n[HKEY_CLASSES_ROOT\\Folder]\n"
            "\n[HKEY_CLASSES_ROOT\\Folder\\Stuff]\n"
            "\n[HKEY_CLASSES_ROOT\\Folder\\Stuff\\Other]\n"
            "@=\"second\"\n"
            "\n[HKEY_CLASSES_ROOT\\Folder\\Stuff\\Other\\command]\n"
            "@=\"run me\"\n");
}

TEST_F(RegistryServiceTest, ValuesSurviveTheFileUnchanged) {
  PosixRegistry registry(registry_places_from_environment());
  // Every byte but NUL, and texts that look like the file's own syntax.
  std::string all_bytes;
  // The counter is an int so that it can pass 255 and end the loop. Zero is left out because a
  // value stops at its first zero byte, as the test above shows.
  for (int byte = 1; byte < 256; ++byte) all_bytes += static_cast<char>(byte);
  // The seventh value would open a section of its own if its line breaks reached the file
  // unescaped; the search for "evil" at the end checks that. The last is a backslash followed by
  // x41 as plain text and must not come back as the letter A.
  const std::vector<std::string> values = {
      all_bytes, "", "\"", "\\", "\\\"", "@=\"x\"", "\n[HKEY_CLASSES_ROOT\\evil]\n", "\\x41",
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(enter_key(registry, "k\\" + std::to_string(i), values[i]).set, 0);
  }
  std::string problem;
  // Parsing the file directly, rather than asking the registry that wrote it, proves that the
  // values went through the text form and back.
  auto parsed = parse_registry(slurp(database()), problem);
  ASSERT_TRUE(parsed) << problem;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    // Paths given to find are relative to HKEY_CLASSES_ROOT, and an absent key gives null, so the
    // pointer is checked before it is used.
    const RegistryKey* key = parsed->find("k\\" + std::to_string(i));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->value, values[i]);
  }
  EXPECT_EQ(parsed->find("evil"), nullptr);
}

TEST_F(RegistryServiceTest, ReadableVariantsOfTheFileAreAccepted) {
  struct Row {
    const char* comment;
    std::string text;
  };
  // The third text also lacks a line end after its last value. In the fourth the two sections
  // differ in case but name one key, which ends up with the value "v".
  const Row rows[] = {
      {"CR LF line ends", "SCANWERK REGISTRY 1\r\n[HKEY_CLASSES_ROOT\\a]\r\n@=\"v\"\r\n"},
      {"byte order mark, comments, blank lines",
       "\xEF\xBB\xBFSCANWERK REGISTRY 1\n; note\n\n  \n[HKEY_CLASSES_ROOT\\a]\n; x\n@=\"v\"\n"},
      {"parent sections left out", "SCANWERK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n@=\"v\""},
      {"a key named twice",
       "SCANWERK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n[HKEY_CLASSES_ROOT\\A]\n"
       "@=\"v\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    spit(database(), row.text);
    PosixRegistry registry(registry_places_from_environment());
    // Entering "b" makes the registry read the hand-written file and write it anew. The checks
    // after it therefore show that "a" was understood and also carried over into the new file.
    ASSERT_EQ(enter_key(registry, "b", "w").set, 0) << joined(registry.problems());
    std::string problem;
    auto parsed = parse_registry(slurp(database()), problem);
    ASSERT_TRUE(parsed) << problem;
    ASSERT_NE(parsed->find("a"), nullptr);
    EXPECT_EQ(parsed->find("a")->value, "v");
    EXPECT_EQ(parsed->find("b")->value, "w");
  }
}

TEST_F(RegistryServiceTest, ADamagedFileIsReportedAndLeftAsItIs) {
  const std::string header = "SCANWERK REGISTRY 1\n";
  struct Row {
    const char* comment;
    std::string text;
  };
  // An empty file counts as damaged, whereas a missing one is simply a new database, as the end of
  // this test shows. The escape \x41 is refused although the text itself is harmless: a printable
  // byte has to stand as itself. The value \x41 of the earlier test is written with a doubled
  // backslash and so is a different case.
  const Row rows[] = {
      {"empty file (a write that never completed)", ""},
      {"another header", "REGEDIT4\n[HKEY_CLASSES_ROOT\\a]\n"},
      {"cut off in the header", "SCANWERK REG"},
      {"a stray line", header + "[HKEY_CLASSES_ROOT\\a]\nrubbish\n"},
      {"another root key", header + "[HKEY_CURRENT_USER\\a]\n"},
      {"the root itself", header + "[HKEY_CLASSES_ROOT]\n"},
      {"an empty key name part", header + "[HKEY_CLASSES_ROOT\\a\\\\b]\n"},
      {"a value before any key", header + "@=\"v\"\n"},
      {"two default values", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"v\"\n@=\"w\"\n"},
      {"a named value (not kept by us)", header + "[HKEY_CLASSES_ROOT\\a]\n\"name\"=\"v\"\n"},
      {"a number value", header + "[HKEY_CLASSES_ROOT\\a]\n@=dword:00000001\n"},
      {"an unescaped quote", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"a\"b\"\n"},
      {"an unknown escape", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"\\n\"\n"},
      {"an escaped printable byte", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"\\x41\"\n"},
      {"an escaped zero byte", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"\\x00\"\n"},
      {"a value cut off", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"abc"},
      {"a raw control character", header + "[HKEY_CLASSES_ROOT\\a]\n@=\"a\tb\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    spit(database(), row.text);
    // A new registry for each row, made after the file is in place, lets the test expect exactly
    // one problem for that row.
    PosixRegistry registry(registry_places_from_environment());
    std::uint64_t handle = 0;
    EXPECT_EQ(registry.create_key(1, "folder\\shell\\scanwerk", handle), kErrorRegistryCorrupt);
    ASSERT_EQ(registry.problems().size(), 1u);
    EXPECT_NE(registry.problems()[0].find("beschädigt"), std::string::npos);
    // The old bytes must still be there: a damaged database is not replaced by a fresh one holding
    // just the new key.
    EXPECT_EQ(slurp(database()), row.text);
  }

  // A key opened before the file was damaged cannot be set either.
  std::filesystem::remove(database());
  PosixRegistry registry(registry_places_from_environment());
  std::uint64_t handle = 0;
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\scanwerk", handle), 0);
  spit(database(), "garbage");
  // The handle was good when it was opened, so this result shows that set_value looks at the file
  // again before writing instead of relying on what create_key saw.
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, "Testlesen", 0), kErrorRegistryCorrupt);
  EXPECT_EQ(slurp(database()), "garbage");
}

TEST_F(RegistryServiceTest, AnUnreadableOrUnreachableDatabaseFails) {
  struct Row {
    const char* comment;
    // Run after the data folder has been cleared, so that each obstacle stands alone. The lambdas
    // use the fixture's paths when called.
    std::function<void()> arrange;
    std::int32_t want;
  };
  const Row rows[] = {
      {"a folder in place of the file", [&] { std::filesystem::create_directories(database()); },
       kErrorRegistryIoFailed},
      {"a file in place of the scanwerk folder", [&] { spit(data + "/scanwerk", "x"); },
       kErrorRegistryIoFailed},
      {"a file in place of the data folder", [&] { spit(data, "x"); }, kErrorRegistryIoFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.comment);
    // Clears the previous row's obstacle; in the first row there is nothing to remove, which is no
    // error.
    std::filesystem::remove_all(data);
    row.arrange();
    PosixRegistry registry(registry_places_from_environment());
    std::uint64_t handle = 0;
    EXPECT_EQ(registry.create_key(1, "folder\\shell\\scanwerk", handle), row.want);
    EXPECT_FALSE(registry.problems().empty());
  }
  // With empty places there is no folder to keep a database in, and create_key reports that as a
  // failed access.
  PosixRegistry homeless(RegistryPlaces{});
  std::uint64_t handle = 0;
  EXPECT_EQ(homeless.create_key(1, "folder", handle), kErrorRegistryIoFailed);
}

TEST_F(RegistryServiceTest, WhenTheEntriesCannotBeWrittenTheSecondKeyFails) {
  // A file where the folder of the desktop entries must be: no permission bits involved, so
  // this holds for root as well.
  spit(data + "/applications", "in the way");
  PosixRegistry registry(registry_places_from_environment());
  KeyResults label = enter_key(registry, "folder\\shell\\scanwerk", "Testlesen");
  EXPECT_EQ(label.set, kErrorSuccess) << "the menu text alone writes no entries";
  std::uint64_t handle = 0;
  // The calls are made one by one instead of through enter_key, so that the problems can be read
  // between setting the value and closing the key.
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\scanwerk\\command", handle), kErrorSuccess);
  // Setting the command is what triggers the desktop entries. kErrorCantWrite stands for a failure
  // there; trouble with the database itself gives kErrorRegistryIoFailed in the neighbouring
  // tests.
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, "/usr/bin/x %1", 0), kErrorCantWrite);
  // A single problem means that the blocked entry did not stop the others or make them fail.
  ASSERT_EQ(registry.problems().size(), 1u) << joined(registry.problems());
  EXPECT_TRUE(registry.problems()[0].starts_with("Desktop-Eintrag: ")) << registry.problems()[0];
  EXPECT_EQ(registry.close_key(handle), kErrorSuccess);
  // The first key stays; the other entries were written.
  std::string problem;
  auto parsed = parse_registry(slurp(database()), problem);
  ASSERT_TRUE(parsed) << problem;
  EXPECT_EQ(parsed->find("folder\\shell\\scanwerk")->value, "Testlesen");
  EXPECT_TRUE(exists(service_menu()));
  EXPECT_TRUE(exists(nautilus_script()));
  EXPECT_TRUE(exists(nemo_action()));
  EXPECT_TRUE(exists(thunar_actions()));
  EXPECT_EQ(slurp(data + "/applications"), "in the way");
}

TEST_F(RegistryServiceTest, AReadOnlyDatabaseFolderStopsTheSecondKeyAndKeepsTheFirst) {
  // Permission bits stop nobody but root, so the registration runs as nobody in a child.
  PosixRegistry first(registry_places_from_environment());
  // The first key has to be written while the folder still allows it; its database is the state
  // that must survive.
  ASSERT_EQ(enter_key(first, "folder\\shell\\scanwerk", "Testlesen").set, 0);
  const std::string before = slurp(database());
  std::filesystem::permissions(root, std::filesystem::perms::all);  // nobody may pass through
  // Without write permission on the folder no new file can be created beside the database or
  // renamed over it. The file keeps 0644, so its owner could write to it and the folder is the
  // obstacle under test.
  ASSERT_EQ(::chmod((data + "/scanwerk").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(database().c_str(), 0644), 0);
  // When the test runs as root, the files belong to root and the data folder has mode 0700, which
  // would already shut nobody out. Handing them to 65534, the usual number of nobody, leaves the
  // missing write bit as the cause of the failure.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((data + "/scanwerk").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(database().c_str(), 65534, 65534), 0);
  }
  int status = run_in_child(
      [&] {
        PosixRegistry registry(registry_places_from_environment());
        KeyResults command =
            enter_key(registry, "folder\\shell\\scanwerk\\command", "/usr/bin/x %1");
        // The failure is expected from create_key, since a new key is written to the database as
        // soon as it is created. The verdict travels back as the child's exit status: 0 for the
        // expected result, 1 for anything else.
        return command.create == kErrorRegistryIoFailed ? 0 : 1;
      },
      /*as_nobody=*/true);
  if (status == kCannotBecomeNobody) GTEST_SKIP() << "cannot become the user nobody here";
  EXPECT_EQ(status, 0) << "creating the second key must fail in a read-only folder";
  EXPECT_EQ(slurp(database()), before);
  EXPECT_TRUE(leftovers(data + "/scanwerk").empty());
}

TEST_F(RegistryServiceTest, ACrashBeforeTheRenameLeavesTheOldDatabase) {
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_program(registry, kProgram), 0);
  const std::string before = slurp(database());

  // The writer dies after its new file is complete and flushed, before the rename.
  constexpr int kDied = 77;
  int status = run_in_child([&] {
    PosixRegistry dying(registry_places_from_environment(),
                        [&](const std::string&, const std::string& final_path) {
                          // The hook is called with the temporary and the final path; the
                          // comparison picks out the database's own write. _exit ends the process
                          // without running destructors, so nothing tidies up the temporary file,
                          // just as in a real crash.
                          if (final_path == database()) ::_exit(kDied);
                        });
    std::uint64_t handle = 0;
    dying.create_key(1, "folder\\shell\\other", handle);
    return 0;
  });
  ASSERT_EQ(status, kDied);
  EXPECT_EQ(slurp(database()), before);
  std::vector<std::string> left = leftovers(data + "/scanwerk");
  ASSERT_EQ(left.size(), 1u);
  // The leftover already contains the new key, which shows that the child died after writing the
  // content and not before.
  EXPECT_NE(slurp(data + "/scanwerk/" + left[0]).find("[HKEY_CLASSES_ROOT\\folder\\shell\\other]"),
            std::string::npos);

  // The next write works and clears the leftover away.
  std::uint64_t handle = 0;
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\other", handle), 0);
  EXPECT_NE(slurp(database()).find("[HKEY_CLASSES_ROOT\\folder\\shell\\other]"), std::string::npos);
  EXPECT_TRUE(leftovers(data + "/scanwerk").empty());
}

TEST_F(RegistryServiceTest, AFullDiskLeavesTheOldDatabase) {
  PosixRegistry registry(registry_places_from_environment());
  ASSERT_EQ(register_program(registry, kProgram), 0);
  std::uint64_t handle = 0;
  ASSERT_EQ(registry.create_key(1, "folder\\shell\\other", handle), 0);
  const std::string before = slurp(database());
  // A file size limit below the new content makes the write fail as on a full disk.
  int status = run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit leaves 16 bytes beyond the old content, while the new value alone adds 4096, so
    // the write starts and then breaks off. By default exceeding the limit kills the process with
    // SIGXFSZ; with the signal ignored, the write returns an error the registry can handle.
    rlimit limit{before.size() + 16, before.size() + 16};
    // The limit holds for the child alone, which is why the parent can store the same value
    // afterwards. Status 2 keeps a limit that could not be set apart from a wrong result, which
    // gives 1.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return registry.set_value(handle, "", kRegSz, std::string(4096, 'v'), 0) ==
                   kErrorRegistryIoFailed
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(slurp(database()), before);
  EXPECT_TRUE(leftovers(data + "/scanwerk").empty());
  // With room again the same value goes in.
  EXPECT_EQ(registry.set_value(handle, "", kRegSz, std::string(4096, 'v'), 0), 0);
  EXPECT_NE(slurp(database()).find(std::string(4096, 'v')), std::string::npos);
}

TEST_F(RegistryServiceTest, ALinkedDatabaseIsLeftAsItIs) {
  // A link where the database must go is never written through: what it points at may be
  // anyone's file.
  const std::string elsewhere = root + "/elsewhere/registry.reg";
  // The target is a valid, empty database, so the refusal below must come from the link and not
  // from damaged content.
  spit(elsewhere, "SCANWERK REGISTRY 1\n", 0600);
  std::filesystem::create_directories(data + "/scanwerk");
  std::filesystem::create_symlink(elsewhere, database());
  PosixRegistry registry(registry_places_from_environment());
  // The label key already fails, so register_program returns before the command key. That is why
  // no desktop entry may exist at the end.
  EXPECT_EQ(register_program(registry, kProgram), kErrorRegistryIoFailed);
  // Renaming a new file over the link would spare the target but destroy the link, so both are
  // checked.
  EXPECT_TRUE(std::filesystem::is_symlink(database()));
  EXPECT_EQ(slurp(elsewhere), "SCANWERK REGISTRY 1\n");
  EXPECT_FALSE(exists(desktop_entry()));
}

}  // namespace
}  // namespace scanwerk::testing
