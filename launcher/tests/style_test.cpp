#include "app/style.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "quillarn/testsupport/gtk.hpp"

namespace {

using quillarn::launcher::kStyleSheet;

// The look, rule by rule, as the launcher's design lays it out.
const std::vector<std::pair<std::string, std::vector<std::string>>> kRules{
    {"window", {"background-color: #1a1a2e"}},
    {".launcher-grid", {"padding: 48px"}},
    {".launcher-tile",
     {"background: #16213e", "background-color: #16213e", "border-radius: 16px", "padding: 16px",
      "min-width: 140px", "min-height: 140px", "border: 2px solid transparent", "transition: all 200ms ease",
      "color: #e0e0e0", "box-shadow: none"}},
    {".launcher-tile:hover", {"background: #1f3460", "background-color: #1f3460", "border-color: #4a90d9"}},
    {".launcher-tile:focus, .launcher-tile:focus-visible",
     {"background: #1f3460", "background-color: #1f3460", "border-color: #ffd166"}},
    {".launcher-tile:active", {"background: #0f3460", "background-color: #0f3460"}},
    {".launcher-tile:disabled", {"opacity: 0.4"}},
    {".tile-label", {"color: #e0e0e0", "font-size: 14px", "font-weight: 500"}},
    {".launcher-tile image", {"-gtk-icon-style: regular", "color: #e0e0e0"}},
    {".status-label", {"color: #888888", "font-size: 18px"}},
    {".error-label", {"color: #ff6b6b", "font-size: 16px"}},
    {".launching-spinner", {"min-width: 64px", "min-height: 64px"}},
    {".session-active-box", {"padding: 48px"}},
    {".session-label", {"color: #ffffff", "font-size: 24px", "font-weight: 600"}},
    {".session-sublabel", {"color: #888888", "font-size: 16px"}},
};

// Appended after the design's rules: the grid's selection lives on the flow
// box's child wrapper, and the theme would paint it as a blue square around
// the selected card, drowning the yellow border. The selected card is drawn
// from that selection, which stays when the window is not the active one,
// where the tile's :focus goes; pressed, it darkens as any tile does. The
// theme's focus ring stays off the tiles, where it would grey the yellow.
const std::vector<std::pair<std::string, std::vector<std::string>>> kAppendedRules{
    {".launcher-grid > flowboxchild:selected", {"background: none"}},
    {".launcher-grid > flowboxchild:selected > .launcher-tile",
     {"background: #1f3460", "background-color: #1f3460", "border-color: #ffd166"}},
    {".launcher-grid > flowboxchild:selected > .launcher-tile:active",
     {"background: #0f3460", "background-color: #0f3460"}},
    {".launcher-grid > flowboxchild > .launcher-tile", {"outline-style: none"}},
    // A tile that can't start now: its icon dimmed, its lock mark not.
    {".launcher-tile.not-now image", {"opacity: 0.45"}},
    {".launcher-tile.not-now image.not-now-mark", {"opacity: 1", "color: #ffd166"}},
    // The caption under the grid, to be read from the sofa.
    {".grid-caption", {"padding: 8px 48px 40px 48px"}},
    {".caption-name", {"color: #ffffff", "font-size: 32px", "font-weight: 700"}},
    {".caption-note", {"color: #ffd166", "font-size: 26px"}},
    // The error page says under its message what the caption said.
    {".error-sentence", {"color: #ffd166", "font-size: 26px"}},
    // The error page's way back.
    {".error-back", {"font-size: 28px", "font-weight: 600", "min-width: 200px", "min-height: 72px"}},
    // While the pointer is hidden, the tile under it looks unchosen, and the
    // selected or pressed one keeps its look.
    {"window.pointer-hidden .launcher-tile:hover",
     {"background: #16213e", "background-color: #16213e", "border-color: transparent"}},
    {"window.pointer-hidden .launcher-tile:hover:focus, window.pointer-hidden .launcher-tile:hover:focus-visible, "
     "window.pointer-hidden .launcher-grid > flowboxchild:selected > .launcher-tile:hover",
     {"background: #1f3460", "background-color: #1f3460", "border-color: #ffd166"}},
    {"window.pointer-hidden .launcher-tile:hover:active, "
     "window.pointer-hidden .launcher-grid > flowboxchild:selected > .launcher-tile:hover:active",
     {"background: #0f3460", "background-color: #0f3460"}},
};

TEST(StyleSheet, IsTheRuleTableLaidOutOneDeclarationPerLine) {
  auto rules = kRules;
  rules.insert(rules.end(), kAppendedRules.begin(), kAppendedRules.end());
  std::string expected = "\n";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) expected += "\n";
    expected += rules[i].first + " {\n";
    for (const auto& declaration : rules[i].second) expected += "    " + declaration + ";\n";
    expected += "}\n";
  }
  ASSERT_EQ(kRules.size(), 15u);
  EXPECT_EQ(std::string(kStyleSheet), expected);
}

void count_error(GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) noexcept {
  ++*static_cast<int*>(data);
  char* where = gtk_css_section_to_string(section);
  ADD_FAILURE() << where << ": " << error->message;
  g_free(where);
}

TEST(StyleSheet, GtkParsesItWithoutErrors) {
  ASSERT_TRUE(quillarn::testsupport::gtk::init()) << "no display: run the widget tests under xvfb-run";
  GtkCssProvider* provider = gtk_css_provider_new();
  int errors = 0;
  g_signal_connect(provider, "parsing-error", G_CALLBACK(count_error), &errors);
  gtk_css_provider_load_from_data(provider, kStyleSheet.data(), static_cast<gssize>(kStyleSheet.size()));
  EXPECT_EQ(errors, 0);
  g_object_unref(provider);
}

}  // namespace
