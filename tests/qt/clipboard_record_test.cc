// The clipboard holder's record of its process: written only into a folder of the user's own,
// never through a link that someone planted where the folder or the record goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/qt/clipboard_holder.h"
#include "support/temp_tree.h"

namespace scanwerk::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kOwnFolder = "scanwerk-" + std::to_string(::geteuid());

// The folder the record goes to, with $XDG_RUNTIME_DIR unset and the temporary folder a test
// tree of its own: none where the folder there is a link or not the user's own.
TEST(ClipboardRecord, FolderIsTheUsersOwnAndNoLink) {
  struct Row {
    const char* what;
    std::function<void(const TempTree&)> plant;
    bool usable;
  };
  const Row rows[] = {
      {"missing: made 0700", [](const TempTree&) {}, true},
      {"there already, 0700", [](const TempTree& t) { ::mkdir(t.path(kOwnFolder).c_str(), 0700); },
       true},
      {"a link planted to another folder",
       [](const TempTree& t) {
         t.folder("fremd");
         fs::create_directory_symlink(t.path("fremd"), t.path(kOwnFolder));
       },
       false},
      {"another user's folder",
       [](const TempTree& t) {
         ::mkdir(t.path(kOwnFolder).c_str(), 0700);
         ASSERT_EQ(::chown(t.path(kOwnFolder).c_str(), ::geteuid() + 1, ::getegid()), 0);
       },
       false},
      {"writable by everyone",
       [](const TempTree& t) {
         ::mkdir(t.path(kOwnFolder).c_str(), 0700);
         ::chmod(t.path(kOwnFolder).c_str(), 0777);
       },
       false},
      {"a file", [](const TempTree& t) { t.file(kOwnFolder, 3); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tmp;
    row.plant(tmp);
    const int folder = open_record_folder(nullptr, tmp.root());
    EXPECT_EQ(folder >= 0, row.usable);
    if (folder < 0) {
      // Nothing was written anywhere: not into the link's target either.
      if (fs::exists(tmp.path("fremd"))) {
        EXPECT_TRUE(fs::is_empty(tmp.path("fremd")));
      }
      continue;
    }
    struct stat info {};
    ASSERT_EQ(::fstat(folder, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_TRUE(note_holder(folder, "record", 4711));
    EXPECT_EQ(text_of(tmp.path(kOwnFolder + "/record")), "4711\n");
    ::close(folder);
  }
}

// $XDG_RUNTIME_DIR is the place when it is a folder of the user's own, a link there is not.
TEST(ClipboardRecord, RuntimeFolderWhenItIsTheUsersOwn) {
  TempTree tmp;
  tmp.folder("run");
  ::chmod(tmp.path("run").c_str(), 0700);
  fs::create_directory_symlink(tmp.path("run"), tmp.path("run-link"));
  int folder = open_record_folder(tmp.path("run").c_str(), tmp.root());
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(note_holder(folder, "record", 815));
  ::close(folder);
  EXPECT_EQ(text_of(tmp.path("run/record")), "815\n");
  EXPECT_FALSE(fs::exists(tmp.path(kOwnFolder)));

  folder = open_record_folder(tmp.path("run-link").c_str(), tmp.root());
  ASSERT_GE(folder, 0);
  ::close(folder);
  EXPECT_TRUE(fs::is_directory(tmp.path(kOwnFolder))) << "the link is passed over";
}

// Links planted where the record and its temporary copy go are never followed: the files they
// point to keep their content, the record is written anew, and a record that is a link is read
// as none.
TEST(ClipboardRecord, PlantedLinksAreNotFollowed) {
  TempTree tmp;
  tmp.folder("own");
  ::chmod(tmp.path("own").c_str(), 0700);
  std::ofstream(tmp.path("opfer")) << "wertvoll";
  std::ofstream(tmp.path("pid")) << "4711\n";
  const int folder = open_record_folder(tmp.path("own").c_str(), tmp.root());
  ASSERT_GE(folder, 0);

  fs::create_symlink(tmp.path("pid"), tmp.path("own/record"));
  EXPECT_EQ(noted_holder(folder, "record"), std::nullopt) << "read through a link";

  fs::create_symlink(tmp.path("opfer"), tmp.path("own/record.99"));
  ASSERT_TRUE(note_holder(folder, "record", 99));
  EXPECT_EQ(text_of(tmp.path("opfer")), "wertvoll");
  EXPECT_EQ(text_of(tmp.path("pid")), "4711\n");
  EXPECT_FALSE(fs::is_symlink(tmp.path("own/record")));
  EXPECT_EQ(text_of(tmp.path("own/record")), "99\n");
  EXPECT_EQ(noted_holder(folder, "record"), std::optional<pid_t>(99));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path("own/record.99"))));
  ::close(folder);
}

}  // namespace
}  // namespace scanwerk::testing
