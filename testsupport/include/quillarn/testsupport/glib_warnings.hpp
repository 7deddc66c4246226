#pragma once

// GLib's and GTK's warnings and criticals in what a launcher process wrote,
// for the tests that run the program as a child and would otherwise never
// read them:
//
//   auto ended = launcher.wait();
//   EXPECT_TRUE(no_glib_warnings(ended.out + ended.err));

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillarn::testsupport {

// The lines of `output` that carry a GLib or GTK record at WARNING level or
// above, in either of the two forms they take in a launcher process:
// written by GLib itself, before the launcher routes the records or in a
// process that never does ("(quillarn-launcher:42): Gtk-WARNING **: ...",
// "** (quillarn-launcher:42): CRITICAL **: ..."), or routed into the
// launcher's own log lines, where the record's domain is the target
// ("2026-01-01T10:00:00.000000Z  WARN Gtk: ...", "... ERROR GLib-GObject: ...").
// The launcher's own warnings and errors (targets quillarn_launcher...) are
// not GLib's and are left out.
std::vector<std::string> glib_warnings(std::string_view output);

// Success when `output` holds none of the lines above; else a failure
// that lists them.
::testing::AssertionResult no_glib_warnings(std::string_view output);

}  // namespace quillarn::testsupport
