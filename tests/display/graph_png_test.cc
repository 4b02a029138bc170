// A picture of the progress window after a scripted reading pass, written to graph.png in the
// build tree (the test's working folder) and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "display/graph_rig.h"

#ifdef SCANWERK_HAVE_PNG
#include <png.h>

#include "display/png_file.h"
#endif

namespace scanwerk {
namespace {

// Rates of a pass that speeds up, slows down over a stretch of small files and recovers.
std::vector<std::int64_t> pass_rates_kbs() {
  std::vector<std::int64_t> rates;
  for (int i = 0; i < 40; ++i) {
    double rate = 3000 + 1800 * std::sin(i / 5.0);
    if (i >= 22 && i < 27) rate = 600 + 80 * (i - 22);
    rates.push_back(static_cast<std::int64_t>(rate));
  }
  return rates;
}

TEST(GraphPicture, WritesTheWindowAfterAReadingPassAsPng) {
#ifndef SCANWERK_HAVE_PNG
  GTEST_SKIP() << "built without libpng (libpng-dev)";
#else
  testing::GraphRig rig;
  const std::vector<std::int64_t> rates = pass_rates_kbs();
  double total = 0;
  for (std::int64_t rate : rates) total += rate * 512.0 + 1;  // 500 ms per step
  rig.state.walk.total_bytes = total;
  rig.state.walk.current_file = "/media/archiv/fotos/2019/urlaub/IMG_4711.JPG";
  rig.state.walk.file_count = 1234;
  rig.state.walk.folder_count = 56;
  for (std::int64_t rate : rates) rig.step(rate, 500);
  ASSERT_EQ(rig.state.display.progress_position, 400);

  const std::string path = "graph.png";
  ASSERT_TRUE(testing::write_png(rig.canvas(), path));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  ASSERT_EQ(image.width, 400u);
  ASSERT_EQ(image.height, 156u);
  std::vector<png_byte> data(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, data.data(), 0, nullptr), 0) << image.message;
  const std::vector<Rgb>& pixels = rig.canvas().pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ((Rgb{data[3 * i], data[3 * i + 1], data[3 * i + 2]}), pixels[i]) << i;
  }
  std::printf("picture of the graph: %s\n", path.c_str());
#endif
}

}  // namespace
}  // namespace scanwerk
