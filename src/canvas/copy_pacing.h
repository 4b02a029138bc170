// When a front end copies the canvas to the screen: once the canvas has been quiet for a
// moment, so that a half-drawn graph step is not shown, and at least every so often while the
// changes go on. The logic thread notes the changes (with the canvas held); the GUI thread asks
// whether to copy and says when it has.
#pragma once

#include <atomic>
#include <cstdint>

namespace scanwerk {

class CopyPacing {
 public:
  // How long the GUI thread waits before it asks again, when the canvas was not ready.
  static constexpr int kRetryMs = 15;

  // Logic thread: the canvas changed. True for the first change since the last copy: the
  // caller then asks the GUI thread for a refresh.
  bool note_change();
  // A new window shows the canvas as soon as it can be copied.
  void mark_changed() { changed_.store(true); }
  bool changed() const { return changed_.load(); }
  // Quiet long enough, or changing for too long: time to copy.
  bool settled() const;
  void mark_copied() { changed_.store(false); }

 private:
  std::atomic<bool> changed_{false};
  std::atomic<std::int64_t> first_change_ns_{0};
  std::atomic<std::int64_t> last_change_ns_{0};
};

}  // namespace scanwerk
