#include "menu.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/plugins.hpp"
#include "shell/testing/page_harness.hpp"
#include "shell/window.hpp"

namespace pelmora_lib::menu {
namespace {

using json = nlohmann::json;
using shell::MenuItem;

const std::string mail_url = feedback_mail_url();

class MenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::plugins::make_opener_plugin());
    plugins.push_back(shell::plugins::make_menu_plugin());
    page.start(std::move(plugins));
    page.value("event:listen", {{"event", "delete-playlist"}});
    page.value("event:listen", {{"event", "delete-channel"}});
  }

  // App events the page heard since the last look, as [name, payload] pairs.
  std::vector<std::pair<std::string, json>> heard() {
    page.backend().pump();
    std::vector<std::pair<std::string, json>> out;
    auto events = page.delivered("event");
    for (std::size_t i = seen_; i < events.size(); ++i)
      out.emplace_back(events[i]["event"], events[i]["payload"]);
    seen_ = events.size();
    return out;
  }

  // Pops the page menu `rid` up and waits until it shows.
  void pop_up(const json &rid) {
    page.post("menu:popup", {{"rid", rid}});
    page.backend().pump_until([&] { return page.page().popped_menu.has_value(); });
  }

  shell::testing::TempDir home;
  shell::testing::PageHarness page{home.path()};
  std::size_t seen_ = 0;
};

std::vector<std::string> titles(const shell::Menu &menu) {
  std::vector<std::string> out;
  for (const auto &item : menu.items)
    out.push_back(item.text);
  return out;
}

TEST_F(MenuTest, HelpHoldsGiveFeedbackAfterSetup) {
  shell::App app = page.app();
  ASSERT_TRUE(setup_macos_menu(app));
  const shell::Menu menu = app.menu();
  EXPECT_EQ(titles(menu),
            (std::vector<std::string>{"Plugins", "File", "Edit", "View", "Window", "Help"}));
  const MenuItem &help = menu.items.back();
  EXPECT_EQ(help.kind, MenuItem::Kind::submenu);
  EXPECT_TRUE(help.enabled);
  ASSERT_EQ(help.children.size(), 1u);
  EXPECT_EQ(help.children[0].kind, MenuItem::Kind::item);
  EXPECT_EQ(help.children[0].id, "give_feedback");
  EXPECT_EQ(help.children[0].text, "Give Feedback");
  EXPECT_EQ(help.children[0].accelerator, "");
  EXPECT_EQ(page.backend().app_menu, menu) << "the menu bar shows the edited menu";

  page.backend().click_menu("give_feedback");
  page.backend().pump();
  EXPECT_EQ(page.backend().opened_uris, std::vector<std::string>{mail_url});
  EXPECT_TRUE(heard().empty());
}

TEST_F(MenuTest, AMenuWithoutHelpGetsOneAndTheHandler) {
  shell::App app = page.app();
  shell::Menu menu = app.menu();
  menu.items.pop_back();
  app.set_menu(menu);
  ASSERT_TRUE(setup_macos_menu(app));
  EXPECT_EQ(titles(app.menu()),
            (std::vector<std::string>{"Plugins", "File", "Edit", "View", "Window", "Help"}));
  app.dispatch_menu_event(shell::MenuEvent{"delete-channel-UC1"});
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, json>>{{"delete-channel", "UC1"}}));
}

TEST_F(MenuTest, MenuIdsAreRoutedByExactPrefix) {
  struct Case {
    std::string id;
    std::vector<std::pair<std::string, json>> events;
  };
  const Case cases[] = {
      {"delete-playlist-PL1", {{"delete-playlist", "PL1"}}},
      {"delete-channel-UC1", {{"delete-channel", "UC1"}}},
      {"delete-playlist-", {{"delete-playlist", ""}}},
      {"delete-channel-", {{"delete-channel", ""}}},
      {"delete-playlist", {}},
      {"delete-channel", {}},
      {"viewInBrowser", {}},
      {"Give_feedback", {}},
      {"give_feedback ", {}},
      {"Delete-playlist-PL1", {}},
      {"delete-playlist-delete-channel-x", {{"delete-playlist", "delete-channel-x"}}},
      {"delete-channel-a\"b\\c", {{"delete-channel", "a\"b\\c"}}},
      {"delete-playlist- lead and trail ", {{"delete-playlist", " lead and trail "}}},
      {"delete-playlist-\xe2\x80\xa8\xf0\x9f\x8e\xb5",
       {{"delete-playlist", "\xe2\x80\xa8\xf0\x9f\x8e\xb5"}}},
      {std::string("delete-channel-a\0b", 18), {{"delete-channel", std::string("a\0b", 3)}}},
      {"delete-channel-\xff\xfe", {{"delete-channel", "\xef\xbf\xbd\xef\xbf\xbd"}}},
  };
  shell::App app = page.app();
  for (const auto &c : cases) {
    handle_menu_event(app, shell::MenuEvent{c.id});
    EXPECT_EQ(heard(), c.events) << json(c.id).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  EXPECT_TRUE(page.backend().opened_uris.empty());
}

TEST(FeedbackMail, IsAPlainMailtoOfTheSupportAddress) {
  EXPECT_TRUE(mail_url.starts_with("mailto:"));
  EXPECT_NE(mail_url.find('@'), std::string::npos);
  EXPECT_EQ(mail_url.find('?'), std::string::npos) << "no subject, body or other query";
}

TEST_F(MenuTest, GiveFeedbackOpensOneMailAndDropsFailures) {
  shell::App app = page.app();
  handle_menu_event(app, shell::MenuEvent{"give_feedback"});
  EXPECT_EQ(page.backend().opened_uris, std::vector<std::string>{mail_url});

  page.backend().fail_open_uri = "no mail client";
  handle_menu_event(app, shell::MenuEvent{"give_feedback"});
  EXPECT_EQ(page.backend().opened_uris.size(), 1u);
  EXPECT_TRUE(heard().empty());
}

TEST_F(MenuTest, DeleteFromAPageContextMenuComesBackAsAnAppEvent) {
  shell::App app = page.app();
  ASSERT_TRUE(setup_macos_menu(app));
  const json rid = page.value(
      "menu:new", {{"items", json::array({{{"id", "viewInBrowser"}, {"text", "View In Browser"}},
                                          {{"separator", true}},
                                          {{"id", "delete-playlist-PL9"}, {"text", "Delete"}}})}});
  pop_up(rid);
  page.page().choose("delete-playlist-PL9");
  EXPECT_EQ(heard(), (std::vector<std::pair<std::string, json>>{{"delete-playlist", "PL9"}}));

  pop_up(rid);
  page.page().choose("viewInBrowser");
  EXPECT_TRUE(heard().empty());
}

} // namespace
} // namespace pelmora_lib::menu
