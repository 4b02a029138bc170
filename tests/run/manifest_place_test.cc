// Where the history keeps a folder's checksum manifest: below the filesystem's UUID, named by
// the folder's path inside that filesystem, so that the same medium mounted elsewhere finds it.
// A folder of the system's disk names (by-uuid) of the test's own: a block device node with the
// device number of the filesystem the tree lies on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "run/run_files.h"
#include "support/temp_tree.h"

namespace scanwerk {
namespace {

using testing::TempTree;

TEST(ManifestPlace, OnePerFilesystemAndFolderBelowItsUuid) {
  TempTree tree;
  tree.folder("Daten/Fotos");
  TempTree state;
  state.folder("disk/by-uuid");
  struct stat info;
  ASSERT_EQ(stat(tree.root().c_str(), &info), 0);
  const std::string node = state.path("disk/by-uuid/0b9e-77f1");
  if (mknod(node.c_str(), S_IFBLK | 0600, info.st_dev) != 0) {
    GTEST_SKIP() << "cannot make a device node here (not root)";
  }
  const std::string history = state.path("scanwerk/runs");
  const std::string photos = tree.path("Daten/Fotos/");
  const std::string place = manifest_place(history, photos, state.path("disk"));
  ASSERT_FALSE(place.empty());
  const std::string folder = state.path("scanwerk/manifests/0b9e-77f1/");
  EXPECT_EQ(place.substr(0, folder.size()), folder) << place;
  EXPECT_TRUE(place.ends_with(".sqlite")) << place;
  EXPECT_NE(place.find("Daten_Fotos-"), std::string::npos) << place;
  EXPECT_EQ(stat(folder.c_str(), &info), 0) << "its folder is made";
  // The same folder gives the same place; another folder another one.
  EXPECT_EQ(manifest_place(history, photos, state.path("disk")), place);
  EXPECT_NE(manifest_place(history, tree.path("Daten/"), state.path("disk")), place);
  // No UUID, no manifest: a filesystem the disk names do not list.
  unlink(node.c_str());
  EXPECT_EQ(manifest_place(history, photos, state.path("disk")), "");
  EXPECT_EQ(manifest_place("", photos, state.path("disk")), "");
}

}  // namespace
}  // namespace scanwerk
