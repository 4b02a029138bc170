// The desktop front end in the test's own process, on an X server of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/frontend.h"
#include "qt/x_session.h"

namespace scanwerk::testing {

// Sets environment variables for the test's lifetime (the desktop front end reads DISPLAY and
// friends when it is made).
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::string& value) {
    remember(name);
    if (value == kUnset) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class DesktopTest : public ::testing::Test {
 protected:
  // Extra environment for the front end (QT_SCALE_FACTOR ...), set before it is made.
  virtual Environment front_end_environment() const { return {}; }
  virtual bool wants_window_manager() const { return false; }

  void SetUp() override {
    session_ = std::make_unique<XSession>();
    if (!session_->ok()) GTEST_SKIP() << "no X server for the desktop tests: " << session_->why();
    if (wants_window_manager() && !session_->start_window_manager()) {
      GTEST_SKIP() << "the window manager twm is not installed or did not start";
    }
    for (const auto& [name, value] : session_->environment(front_end_environment())) {
      environment_.set(name, value);
    }
    frontend_ = make_desktop_frontend({});
    ASSERT_NE(frontend_, nullptr) << "no desktop front end on " << session_->display();
  }

  void TearDown() override {
    frontend_.reset();
    session_.reset();
  }

  // Runs `body` as the program, on the program's thread, while the GUI thread serves it.
  void run_program(const std::function<void()>& body) {
    frontend_->run([&] {
      body();
      return 0;
    });
  }

  WindowService& window() { return frontend_->window(); }
  DeskService& desk() { return frontend_->desk(); }
  XSession& session() { return *session_; }

  std::unique_ptr<XSession> session_;
  ScopedEnvironment environment_;
  std::unique_ptr<Frontend> frontend_;
};

}  // namespace scanwerk::testing
