#pragma once

// A D-Bus session bus of the test's own, for running the launcher as a
// separate process: GApplication makes one instance per session bus, so a
// launcher on the shared bus could hand its start to another test's window.
//
//   PrivateBus bus;
//   ChildProcess launcher(exe, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});

#include <string>

#include <gtest/gtest.h>

#include "quillarn/testsupport/process.hpp"

namespace quillarn::testsupport {

class PrivateBus {
public:
  PrivateBus()
      : daemon_("/usr/bin/dbus-daemon",
                {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1"}) {
    EXPECT_TRUE(daemon_.wait_for_stdout("\n"));
    address_ = daemon_.stdout_text();
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
  }
  [[nodiscard]] const std::string& address() const { return address_; }

private:
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace quillarn::testsupport
