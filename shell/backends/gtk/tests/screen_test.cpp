// The screen as GDK reports it under the virtual display, and the file chooser's answers.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "displays.hpp"
#include "file_chooser.hpp"
#include "gtk_test_loop.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::gtk {
namespace {

using testing::pump_until;

// Unlike pump_until(), this runs for the whole span whatever happens, which suits letting a window
// settle or showing that nothing more arrives. The FALSE makes each iteration return at once when
// no event is pending, and the 1 ms sleep keeps the loop from spinning.
void pump_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

TEST(Screen, MonitorsPointerAndTheWindowsDisplayAgree) {
  // gtk_init_check() reports a missing display by returning FALSE where gtk_init() would end the
  // process, so only this test fails.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkDisplay *display = gdk_display_get_default();
  const auto monitors = list_monitors(display);
  ASSERT_FALSE(monitors.empty());
  for (const auto &m : monitors) {
    EXPECT_GT(m.size.width, 0);
    EXPECT_GT(m.size.height, 0);
    EXPECT_GE(m.scale_factor, 1);
  }
  // A display may name no primary monitor, so its absence passes; one that is named must equal an
  // entry of the list.
  if (auto primary = primary_monitor_of(display)) {
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), *primary), monitors.end());
  }
  EXPECT_TRUE(list_monitors(nullptr).empty());

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // An unrealized widget has no GdkWindow yet, so there is nothing to place on a monitor. Showing
  // the top-level realizes it, and the pumping below lets its events through.
  EXPECT_FALSE(monitor_of_widget(window)) << "not realized yet";
  gtk_widget_show(window);
  pump_for(std::chrono::milliseconds(50));
  const auto current = monitor_of_widget(window);
  ASSERT_TRUE(current);
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), *current), monitors.end());
  gtk_widget_destroy(window);

  EXPECT_TRUE(pointer_position(display).ok());
  EXPECT_FALSE(pointer_position(nullptr).ok());
}

TEST(Screen, ThemeFollowsTheDarkPreferenceOrADarkThemeName) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkSettings *settings = gtk_settings_get_default();
  struct Case {
    gboolean prefer_dark;
    const char *name;
    Theme theme;
  };
  // Either the preference or the theme name alone is enough for dark. "Adwaita-dark" counts as
  // dark, while "Darkness" pins down that merely containing the word does not.
  const Case cases[] = {
      {FALSE, "Adwaita", Theme::light},
      {TRUE, "Adwaita", Theme::dark},
      {FALSE, "Adwaita-dark", Theme::dark},
      {FALSE, "Darkness", Theme::light},
  };
  for (const auto &c : cases) {
    // Both properties are set for each case because the settings object is shared and would
    // otherwise carry values over from the case before.
    g_object_set(settings, "gtk-application-prefer-dark-theme", c.prefer_dark, "gtk-theme-name",
                 c.name, nullptr);
    EXPECT_EQ(theme_of(settings), c.theme) << c.name << " " << c.prefer_dark;
  }
  // Leaves the shared settings light for whatever runs later in this process.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "Adwaita",
               nullptr);
  EXPECT_EQ(theme_of(nullptr), Theme::light);
}

TEST(FileChooser, StartsInTheDefaultFolderAndSuggestsANameOnlyWhenSaving) {
  shell::testing::TempDir home;
  const std::string folder = home.path().string();
  struct Case {
    std::string default_path;
    bool save;
    std::string folder;
    std::string name;
  };
  // An existing directory is the folder and gives no name. For a file path the parent becomes the
  // folder and the last part the name, which is kept only when saving. A parent that is absent or
  // does not exist gives an empty folder, yet the name survives: "missing/new.json" under the
  // temporary directory still suggests "new.json".
  const std::vector<Case> cases = {
      {"", false, "", ""},
      {folder, false, folder, ""},
      {folder, true, folder, ""},
      {folder + "/new.json", true, folder, "new.json"},
      {folder + "/new.json", false, folder, ""},
      {"new.json", true, "", "new.json"},
      {folder + "/missing/new.json", true, "", "new.json"},
  };
  for (const auto &c : cases) {
    const auto start = chooser_start(c.default_path, c.save);
    EXPECT_EQ(start.folder, c.folder) << c.default_path << " " << c.save;
    EXPECT_EQ(start.name, c.name) << c.default_path << " " << c.save;
  }
}

// The chooser the backend opened, if one is showing.
GtkWidget *open_chooser() { return testing::visible_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); }

// GIO picks its default settings backend once per process, so the variable must be set before
// settings are first used.
TEST(FileChooser, AnswersOnceWithThePickOrNothing) {
  // The chooser keeps its own settings; here they stay in memory.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  shell::testing::TempDir home;
  const auto file = home.path() / "picked.json";
  std::ofstream(file) << "{}";

  for (const bool accept : {true, false}) {
    std::vector<std::vector<std::string>> answers;
    FileDialog dialog;
    dialog.title = "Pick";
    dialog.default_path = home.path().string();
    dialog.filters = {{"JSON", {"json"}}};
    run_file_chooser(nullptr, dialog, false,
                     [&](std::vector<std::string> paths) { answers.push_back(std::move(paths)); });
    // The answer must not come from inside run_file_chooser() itself.
    EXPECT_TRUE(answers.empty());
    GtkWidget *chooser = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (chooser = open_chooser()) != nullptr; }, std::chrono::seconds(5)));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick");
    if (accept) {
      ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
      // The folder loads in the background; the pick holds once it has.
      ASSERT_TRUE(pump_until(
          [&] {
            // The returned name is a fresh allocation, or null while nothing is selected, so it is
            // compared before being freed.
            gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            const bool picked = name && file == name;
            g_free(name);
            return picked;
          },
          std::chrono::seconds(5)));
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }, std::chrono::seconds(5)));
    // Keeps the loop going after the first answer, so that a second one would show up in the count
    // below.
    pump_for(std::chrono::milliseconds(50));
    ASSERT_EQ(answers.size(), 1u);
    // A cancel still calls back, with an empty list.
    if (accept)
      EXPECT_EQ(answers[0], std::vector<std::string>{file.string()});
    else
      EXPECT_TRUE(answers[0].empty());
  }
}

} // namespace
} // namespace shell::gtk
