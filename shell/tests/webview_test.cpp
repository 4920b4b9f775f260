// Script evaluation before and after the first commit; menus; windows.

#include <gtest/gtest.h>

#include "headless_app.hpp"
#include "shell/app.hpp"

namespace shell {
namespace {

using testing::start;
using testing::test_definition;

TEST(WebView, ScriptsAskedBeforeTheFirstCommitRunOnceInThatPage) {
  auto app = start(test_definition(), [](Builder &b) {
    // The setup step runs inside start(), before any page has committed, so this script has to be
    // held.
    b.setup([](App &a) -> Result<void> { return a.webview("main")->eval("first()"); });
  });
  auto &page = app.page();
  EXPECT_TRUE(page.evaluated.empty()); // nothing has committed yet
  // Success here means that the script was accepted, not that it has run.
  ASSERT_TRUE(app.app().webview("main")->eval("second()"));
  app.backend->pump(); // the start page commits
  // Held scripts run in the order they were asked for, whether they came from the setup step or
  // later.
  EXPECT_EQ(page.evaluated, (std::vector<std::string>{"first()", "second()"}));

  page.commit("http://localhost:2572/");
  EXPECT_EQ(page.evaluated.size(), 2u); // held scripts never run again
  ASSERT_TRUE(app.app().webview("main")->eval("third()"));
  EXPECT_EQ(page.evaluated.back(), "third()"); // at once, once committed
}

TEST(WebView, DeliveredPayloadsStayJsonWhateverTheyHold) {
  auto app = start(test_definition(), [](Builder &) {});
  app.backend->pump();
  // The text mixes characters that could end a string literal or a script element with U+2028, a
  // line separator. The second value is not valid UTF-8, which nlohmann::json refuses to serialise
  // by default, by throwing.
  const nlohmann::json nasty = {{"text", "')</script>\u2028\"\\"},
                                {"bad", std::string("\xff\xfe")}};
  app.app().webview("main")->deliver(nasty);
  ASSERT_EQ(app.page().delivered.size(), 1u);
  EXPECT_EQ(app.page().delivered[0]["text"], nasty["text"]);
  // Each of the two bad bytes becomes one U+FFFD, so the result has two.
  EXPECT_EQ(app.page().delivered[0]["bad"], "\ufffd\ufffd"); // invalid UTF-8 is replaced
}

TEST(Menus, ClicksReachTheItemActionAndThenTheAppHandlers) {
  auto app = start(test_definition(), [](Builder &) {});
  // Both handlers append to this one list, which makes their relative order visible.
  std::vector<std::string> heard;
  app.app().on_menu_event([&](App &, const MenuEvent &e) { heard.push_back("app:" + e.id); });

  Menu context;
  context.items = {MenuItem::item("viewInBrowser", "View In Browser"), MenuItem::separator(),
                   MenuItem::item("delete-playlist-PL1", "Delete")};
  app.app().webview("main")->popup_menu(
      context, [&](const std::string &id) { heard.push_back("item:" + id); });
  ASSERT_TRUE(app.page().popped_menu);
  EXPECT_EQ(*app.page().popped_menu, context);
  // One choice gives two entries with the same id: first from the action passed to popup_menu(),
  // then from the handler registered on the application.
  app.page().choose("delete-playlist-PL1");

  // This click comes from the application menu, where no item action was given, so it adds only
  // the "app:" entry.
  app.backend->click_menu("give_feedback"); // application menu
  EXPECT_EQ(heard, (std::vector<std::string>{"item:delete-playlist-PL1", "app:delete-playlist-PL1",
                                             "app:give_feedback"}));

  // This is a copy, so the edit takes effect only through set_menu(). The submenu pointer is
  // dereferenced unchecked, so the menu in force must contain "Help".
  Menu edited = app.app().menu();
  edited.submenu("Help")->children = {MenuItem::item("give_feedback", "Give Feedback")};
  app.app().set_menu(edited);
  EXPECT_EQ(app.backend->app_menu, edited);
  EXPECT_NE(app.backend->app_menu.find("give_feedback"), nullptr);
}

TEST(Windows, ConfigReachesTheBackendAndHasNoNativeHandle) {
  auto def = test_definition();
  // The test relies on the test definition having a first window, and on that window being the one
  // labelled "main".
  def.windows[0].width = 800;
  def.windows[0].height = 600;
  def.windows[0].min_width = 400;
  def.windows[0].min_height = 275;
  auto app = start(std::move(def), [](Builder &) {});
  auto window = app.app().window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->inner_size(), (Size{800, 600}));
  // The minimum size is checked on the backend's window, which shows that it got past the shell's
  // own objects.
  EXPECT_EQ(app.backend->window("main")->min_size, (Size{400, 275}));
  EXPECT_FALSE(window->native_handle());
  // Two toggles must end where they began, so the state is checked after each.
  window->toggle_maximize();
  EXPECT_TRUE(window->is_maximized());
  window->toggle_maximize();
  EXPECT_FALSE(window->is_maximized());
}

} // namespace
} // namespace shell
