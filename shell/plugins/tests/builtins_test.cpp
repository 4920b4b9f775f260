// The shell's own small services for the page: the application's identity, paths, web views and
// the page's menus, called from the page on the headless backend.

#include "shell/testing/page_harness.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "shell/plugins.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::plugins {
namespace {

using json = nlohmann::json;
using shell::testing::PageHarness;
using shell::testing::TempDir;

// The list is built afresh for each test, because starting the page takes the plugins over with
// their ownership.
std::vector<std::unique_ptr<Plugin>> builtins() {
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_app_plugin());
  list.push_back(make_path_plugin());
  list.push_back(make_webview_plugin());
  list.push_back(make_menu_plugin());
  return list;
}

// Each test gets a home directory of its own and a page with the four built-in plugins started on
// it. Config, data and cache paths follow from the home handed to the harness, while the state and
// temp directories are steered by environment variables.
class BuiltinsTest : public ::testing::Test {
protected:
  // The variables are set before the plugins start, so a path comes out under the test's home
  // whether a plugin reads them at start or at the call.
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    std::filesystem::create_directory(home.path() / "tmp");
    ::setenv("TMPDIR", (home.path() / "tmp").c_str(), 1);
    // Starting comes last, when the environment and the tmp directory are already in place.
    page.start(builtins());
  }
  // The environment belongs to the whole process, so it is cleared here, or a later test would see
  // paths in a directory that is gone. The variables are removed, not put back to an earlier
  // value.
  void TearDown() override {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("TMPDIR");
  }
  // Declared before the page, which is built from its path; members are destroyed in reverse
  // order, so the page goes first and the directory after it.
  TempDir home;
  PageHarness page{home.path()};
};

// Finds the expected "resource" directory without asking the code under test: for a test binary at
// /opt/t/run it gives "/opt/t".
std::string executable_dir() {
  char buffer[4096];
  // readlink writes no terminating NUL, so the string below is cut to the returned length. A
  // failure returns -1, which becomes length 0 and an empty directory.
  const auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::filesystem::path(std::string(buffer, n > 0 ? n : 0)).parent_path().string();
}

TEST_F(BuiltinsTest, QueriesAnswerFromTheDefinitionTheEnvironmentAndTheCallersWebView) {
  // Set before the table runs, since the "webview:size" row expects exactly this size back.
  page.window().set_inner_size({640, 480});
  const std::string home = page.home().string();
  const std::string id = shell::testing::harness_identifier;

  // Each row holds an operation, its arguments and the expected answer. The rows run in order on
  // one page, and the toggle must stay the single devtools row, because the checks after the loop
  // count on one toggle having happened.
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"app:name", json::object(), "Plugins"},
      {"app:version", json::object(), shell::testing::harness_version},
      {"app:identifier", json::object(), id},
      {"app:shell-version", json::object(), PROJECT_VERSION},
      {"path:resolve-directory", {{"directory", "appConfig"}}, home + "/config/" + id},
      {"path:resolve-directory", {{"directory", "appData"}}, home + "/data/" + id},
      {"path:resolve-directory", {{"directory", "appCache"}}, home + "/cache/" + id},
      {"path:resolve-directory", {{"directory", "appLog"}}, home + "/state/" + id + "/logs"},
      {"path:resolve-directory", {{"directory", "home"}}, home},
      {"path:resolve-directory", {{"directory", "temp"}}, home + "/tmp"},
      {"path:resolve-directory", {{"directory", "resource"}}, executable_dir()},
      {"path:resolve",
       {{"directory", "appData"}, {"path", "a/./b/../c.json"}},
       home + "/data/" + id + "/a/c.json"},
      {"path:resolve", {{"directory", "appData"}, {"path", ""}}, home + "/data/" + id},
      {"path:resolve", {{"directory", "appData"}, {"path", "a/.."}}, home + "/data/" + id},
      {"path:normalize", {{"path", "/a//b/../c/."}}, "/a/c/"},
      {"path:normalize", {{"path", "x/.."}}, "."},
      {"path:join", {{"paths", {"a", "b/", "../c.txt"}}}, "a/c.txt"},
      {"path:join", {{"paths", {"a", "/etc", "hosts"}}}, "/etc/hosts"},
      {"path:join", {{"paths", json::array()}}, "."},
      {"path:dirname", {{"path", "/a/b/c.tar.gz"}}, "/a/b"},
      {"path:dirname", {{"path", "c.txt"}}, ""},
      {"path:extname", {{"path", "/a/b/c.tar.gz"}}, ".gz"},
      {"path:extname", {{"path", "/a/.hidden"}}, ""},
      {"path:basename", {{"path", "/a/b/c.tar.gz"}}, "c.tar.gz"},
      {"path:basename", {{"path", "/a/b/c.tar.gz"}, {"ext", ".gz"}}, "c.tar"},
      {"path:basename", {{"path", "/a/b/.gz"}, {"ext", ".gz"}}, ".gz"},
      {"path:is-absolute", {{"path", "/a"}}, true},
      {"path:is-absolute", {{"path", "a/b"}}, false},
      {"webview:list", json::object(), json::array({"main"})},
      {"webview:position", json::object(), {{"x", 0.0}, {"y", 0.0}}},
      {"webview:size", json::object(), {{"width", 640.0}, {"height", 480.0}}},
      {"webview:toggle-devtools", json::object(), nullptr},
  };
  // The operation and arguments are printed on a mismatch, as the line number is the same for all
  // rows.
  for (const auto &[op, args, expected] : cases)
    EXPECT_EQ(page.value(op, args), expected) << op << " " << args;
  // The last row of the table opened the devtools; the next toggle closes them again.
  EXPECT_TRUE(page.page().devtools_open);
  page.value("webview:toggle-devtools", json::object());
  EXPECT_FALSE(page.page().devtools_open);
}

// The counterpart of the table above: "a/.." stays within the base and resolves to it, but
// "a/../../x" comes down to "../x" and is refused, as is an absolute path.
TEST_F(BuiltinsTest, PathCallsRefuseEscapesUnknownDirectoriesAndBadArguments) {
  const std::vector<std::pair<std::string, json>> refused = {
      {"path:resolve", {{"directory", "appData"}, {"path", "../other-app/secrets"}}},
      {"path:resolve", {{"directory", "appData"}, {"path", "a/../../x"}}},
      {"path:resolve", {{"directory", "appData"}, {"path", ".."}}},
      {"path:resolve", {{"directory", "appData"}, {"path", "/etc/passwd"}}},
      {"path:resolve", {{"directory", "nowhere"}, {"path", "a"}}},
      {"path:resolve-directory", {{"directory", "nowhere"}}},
      {"path:resolve-directory", {{"directory", 3}}},
      {"path:join", {{"paths", "a/b"}}},
      {"path:join", {{"paths", {"a", 1}}}},
      {"path:normalize", json::object()},
  };
  // Only the presence of an error text is checked, so the wording can change without touching this
  // test.
  for (const auto &[op, args] : refused)
    EXPECT_FALSE(page.error(op, args).empty()) << op << " " << args;
}

// Follows one menu through its edits, first as a bare resource and then as the installed
// application menu, where the same edits must also show in what the backend draws.
TEST_F(BuiltinsTest, MenuEditsReachTheResourceAndAnInstalledMenuRedraws) {
  // The resource id answered here names the menu in the later calls. The list starts as a,
  // separator, c.
  const json rid = page.value("menu:new", {{"items", json::array({{{"id", "a"}, {"text", "A"}},
                                                                  {{"separator", true}},
                                                                  {{"id", "c"}, {"text", "C"}}})}});
  // The list is now first, a, separator, c.
  page.value("menu:prepend", {{"rid", rid}, {"items", {{{"id", "first"}, {"text", "First"}}}}});
  // Positions count from zero over all items, separators included: position 2 is the separator's
  // place, so the list becomes first, a, b, separator, c. The "checked" field is what makes b a
  // check item.
  page.value("menu:insert", {{"rid", rid},
                             {"position", 2},
                             {"items", {{{"id", "b"}, {"text", "B"}, {"checked", false}}}}});
  page.value("menu:append", {{"rid", rid}, {"items", {{{"id", "last"}, {"text", "Last"}}}}});
  // With "last" appended and "first" removed, the list is a, b, separator, c, last, which puts the
  // separator at position 2 for the next call.
  page.value("menu:remove", {{"rid", rid}, {"id", "first"}});
  // Removing by position answers with the removed item, so the check proves that the right one
  // went.
  EXPECT_EQ(page.value("menu:remove-at", {{"rid", rid}, {"position", 2}}),
            json({{"kind", "separator"}}));

  // Reads the ids back from the page each time it is called. An item without an id shows as "-",
  // so a separator left behind would not go unnoticed.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto &item : page.value("menu:items", {{"rid", rid}}))
      out.push_back(item.value("id", "-"));
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "last"}));

  page.value("menu:set-as-app-menu", {{"rid", rid}});
  // An assertion that ends the test, as the lookups below rely on the items being drawn.
  ASSERT_EQ(page.backend().app_menu.items.size(), 4u);

  // Item edits show in the drawn application menu at once.
  page.value("menu:set-text", {{"rid", rid}, {"id", "c"}, {"text", "Sea"}});
  page.value("menu:set-enabled", {{"rid", rid}, {"id", "c"}, {"enabled", false}});
  page.value("menu:set-accelerator", {{"rid", rid}, {"id", "c"}, {"accelerator", "Ctrl+K"}});
  page.value("menu:set-checked", {{"rid", rid}, {"id", "b"}, {"checked", true}});
  // A null icon is accepted and leaves no "icon" field in the item that "menu:get" answers below.
  page.value("menu:set-icon", {{"rid", rid}, {"id", "c"}, {"icon", nullptr}});
  // Looked up after the last edit, because the pointer leads into the drawn menu, and a redraw may
  // replace the items it points at.
  const auto *drawn = page.backend().app_menu.find("c");
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->text, "Sea");
  EXPECT_FALSE(drawn->enabled);
  EXPECT_EQ(drawn->accelerator, "Ctrl+K");
  EXPECT_EQ(page.backend().app_menu.find("b")->checked, true);

  // The whole object is compared, so a stray field would fail the test: a plain item carries
  // neither "checked" nor "icon".
  EXPECT_EQ(page.value("menu:get", {{"rid", rid}, {"id", "c"}}), json({{"kind", "item"},
                                                                       {"id", "c"},
                                                                       {"text", "Sea"},
                                                                       {"enabled", false},
                                                                       {"accelerator", "Ctrl+K"}}));
  // Asking for an unknown id answers null here, whereas "menu:text" and the other calls in the
  // refused list report an error for it.
  EXPECT_EQ(page.value("menu:get", {{"rid", rid}, {"id", "zzz"}}), nullptr);
  EXPECT_EQ(page.value("menu:text", {{"rid", rid}, {"id", "a"}}), "A");
  EXPECT_EQ(page.value("menu:is-enabled", {{"rid", rid}, {"id", "c"}}), false);
  EXPECT_EQ(page.value("menu:is-checked", {{"rid", rid}, {"id", "b"}}), true);

  // A click on the check item flips its mark and redraws once the click is over.
  page.backend().click_menu("b");
  // The mark was set to true above, so the click turns it to false, both in the resource and in
  // the drawn menu.
  page.backend().pump();
  EXPECT_EQ(page.value("menu:is-checked", {{"rid", rid}, {"id", "b"}}), false);
  EXPECT_EQ(page.backend().app_menu.find("b")->checked, false);

  // The menu has four items at this point, so position 4 is one past the last that can be removed,
  // and 9 and -1 lie outside any place to insert. The empty item list shows that the position is
  // checked even when there is nothing to insert.
  const std::vector<std::pair<std::string, json>> refused = {
      {"menu:text", {{"rid", rid}, {"id", "zzz"}}},
      {"menu:set-text", {{"rid", rid}, {"id", "zzz"}, {"text", "x"}}},
      {"menu:is-checked", {{"rid", rid}, {"id", "a"}}}, // not a check item
      {"menu:set-checked", {{"rid", rid}, {"id", "a"}, {"checked", true}}},
      {"menu:remove", {{"rid", rid}, {"id", "zzz"}}},
      {"menu:remove-at", {{"rid", rid}, {"position", 4}}},
      {"menu:insert", {{"rid", rid}, {"position", 9}, {"items", json::array()}}},
      {"menu:insert", {{"rid", rid}, {"position", -1}, {"items", json::array()}}},
      {"menu:items", {{"rid", 999}}},
      {"menu:set-as-app-menu", {{"rid", 999}}},
  };
  for (const auto &[op, args] : refused)
    EXPECT_FALSE(page.error(op, args).empty()) << op << " " << args;
  // None of the refused calls may have changed the menu on the way to its error.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c", "last"}));
}

// Goes from the default menu to the page's own Help and Window menus, which take the place of the
// default entries of those two submenus.
TEST_F(BuiltinsTest, DefaultMenuAndWindowAndHelpSubmenusOfTheApplicationMenu) {
  const json rid = page.value("menu:create-default", json::object());
  const auto items = page.value("menu:items", {{"rid", rid}});
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0]["text"], "Plugins");
  // Counting from zero, this is the fourth entry of the third submenu. A predefined item is named
  // by its kind, and its text stays empty.
  EXPECT_EQ(items[2]["items"][3], json({{"kind", "predefined"}, {"item", "cut"}, {"text", ""}}));
  page.value("menu:set-as-app-menu", {{"rid", rid}});
  // The menu has gone out to the page as a resource and back to the backend, and must still equal
  // the one built natively.
  EXPECT_EQ(page.backend().app_menu, default_app_menu("Plugins"));

  // The action is a channel reference: a choice of this item sends its id, "docs", as a message on
  // channel 7.
  const json help =
      page.value("menu:new",
                 {{"items", {{{"id", "docs"}, {"text", "Docs"}, {"action", {{"__channel", 7}}}}}}});
  page.value("menu:set-as-app-help-menu", {{"rid", help}});
  const json window = page.value("menu:new", {{"items", {{{"id", "tile"}, {"text", "Tile"}}}}});
  page.value("menu:set-as-app-window-menu", {{"rid", window}});

  // A copy of the drawn menu, so the pointers into it stay good whatever is redrawn later.
  auto drawn = page.backend().app_menu;
  ASSERT_NE(drawn.submenu("Help"), nullptr);
  // The page's items replace the default children instead of joining them.
  EXPECT_EQ(drawn.submenu("Help")->children, std::vector<MenuItem>{MenuItem::item("docs", "Docs")});
  EXPECT_EQ(drawn.submenu("Window")->children,
            std::vector<MenuItem>{MenuItem::item("tile", "Tile")});
  // The other submenus keep their default contents.
  EXPECT_EQ(drawn.submenu("Edit")->children, default_app_menu("Plugins").submenu("Edit")->children);

  // Editing the help menu redraws it; a click on it reaches the page's action channel.
  page.value("menu:append", {{"rid", help}, {"items", {{{"id", "about-docs"}, {"text", "More"}}}}});
  EXPECT_EQ(page.backend().app_menu.submenu("Help")->children.size(), 2u);
  page.backend().click_menu("docs");
  page.backend().pump();
  const auto channel = page.delivered("channel");
  // Exactly one message: the index below needs it, and the count of two further down builds on it.
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel[0]["channel"], 7);
  EXPECT_EQ(channel[0]["message"], "docs");

  // Popped up as well, an installed menu's choice is still heard once.
  const auto popped = page.post("menu:popup", {{"rid", help}});
  // The popup's answer comes with the choice, so the call was posted without waiting. The first
  // pump lets the popup open and the second carries the choice through.
  page.backend().pump();
  page.page().choose("docs");
  page.backend().pump();
  EXPECT_TRUE(page.reply(popped));
  // One message from the click and one from the popup. Were the choice heard both as an installed
  // menu and as a popup, there would be three.
  EXPECT_EQ(page.delivered("channel").size(), 2u);

  // A closed menu is gone for the page; the drawn menu stays as it was.
  page.value("resources:close", {{"rid", help}});
  EXPECT_FALSE(page.error("menu:items", {{"rid", help}}).empty());
  EXPECT_EQ(page.backend().app_menu.submenu("Help")->children.size(), 2u);
}

} // namespace
} // namespace shell::plugins

namespace shell::plugins {
namespace {

// A resource folder with a file, a text file, a subfolder, a file that is no UTF-8 text, a link
// inside it and links leading out of it; a secret beside it.
class FsReadTest : public ::testing::Test {
protected:
  // The files come first, then the links, and the plugin starts last, so it finds the finished
  // tree. The plugin is given the resource folder alone.
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(resources / "sub");
    fs::create_directories(outside);
    // The length is given because the bytes start with a NUL, at which a plain C string would end
    // and leave the file empty.
    write(resources / "data.bin", std::string("\x00\x01\xff", 3));
    write(resources / "sub" / "notes.txt", "héllo\n");
    // The byte e9 is an é in Latin-1, but in UTF-8 it opens a three-byte sequence, and nothing
    // follows it here.
    write(resources / "latin1.txt", "caf\xe9");
    write(outside / "secret.txt", "secret");
    fs::create_symlink(resources / "sub" / "notes.txt", resources / "inside-link");
    fs::create_symlink(outside / "secret.txt", resources / "escape-link");
    fs::create_symlink(outside, resources / "escape-dir");
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_fs_plugin(resources));
    page.start(std::move(list));
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file when
  // this returns. Binary mode keeps them as given.
  static void write(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Gives an absolute path, as the operations refuse relative ones. The pieces are joined as they
  // are, so ".." parts reach the plugin unresolved.
  std::string at(const std::string &relative) const { return (resources / relative).string(); }

  // Must stay the first member, since the two folders and the page are all initialized from it.
  TempDir home;
  std::filesystem::path resources = home.path() / "app";
  // The name begins with "app" on purpose of the checks below: a comparison of plain strings would
  // take "app-private" for a path inside "app", so only a comparison by path components refuses
  // it.
  std::filesystem::path outside = home.path() / "app-private";
  PageHarness page{home.path()};
};

TEST_F(FsReadTest, ReadsInsideTheResourceFolder) {
  // Raw bytes arrive as an array of numbers from 0 to 255, with no text decoding.
  EXPECT_EQ(page.value("fs:read-file", {{"path", at("data.bin")}}), json::array({0, 1, 255}));
  EXPECT_EQ(page.value("fs:read-text-file", {{"path", at("sub/notes.txt")}}), "héllo\n");
  EXPECT_EQ(page.value("fs:read-text-file", {{"path", at("sub/../inside-link")}}), "héllo\n");
  EXPECT_EQ(page.value("fs:exists", {{"path", at("sub/notes.txt")}}), true);
  EXPECT_EQ(page.value("fs:exists", {{"path", at("missing.txt")}}), false);
  EXPECT_EQ(page.value("fs:exists", {{"path", resources.string()}}), true);

  // stat follows the link and describes notes.txt. Its size is 7 because é takes two bytes: h, two
  // for é, l, l, o and the newline.
  const auto stat = page.value("fs:stat", {{"path", at("inside-link")}});
  EXPECT_EQ(stat["isFile"], true);
  EXPECT_EQ(stat["isSymlink"], false);
  EXPECT_EQ(stat["size"], 7);
  EXPECT_TRUE(stat["mtime"].is_number_integer());
  // lstat describes the link itself, so the same path now reports a link.
  EXPECT_EQ(page.value("fs:lstat", {{"path", at("inside-link")}})["isSymlink"], true);
  // The link itself lies inside; what it points at is never read.
  EXPECT_EQ(page.value("fs:lstat", {{"path", at("escape-link")}})["isSymlink"], true);
  EXPECT_EQ(page.value("fs:stat", {{"path", at("sub")}})["isDirectory"], true);

  std::vector<std::string> names;
  for (const auto &entry : page.value("fs:read-dir", {{"path", resources.string()}}))
    names.push_back(entry["name"]);
  // The answer is compared in order, so the entries must come sorted by name. Links that lead out
  // are listed too, as their names belong to the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "escape-dir", "escape-link", "inside-link",
                                             "latin1.txt", "sub"}));
}

// Two kinds of failure are kept apart: paths outside the folder are answered with the "forbidden
// path: " prefix, and other failures with a different text.
TEST_F(FsReadTest, RefusesEverythingOutsideAndWhatCannotBeRead) {
  const std::string secret = (outside / "secret.txt").string();
  // The paths get out in different ways: named directly, through "..", through a link to a file
  // and through a linked folder. "fs:exists" must fail as well instead of answering true or false
  // about a file outside.
  const std::vector<std::pair<std::string, json>> forbidden = {
      {"fs:read-text-file", {{"path", secret}}},
      {"fs:read-text-file", {{"path", at("../app-private/secret.txt")}}},
      {"fs:read-text-file", {{"path", at("escape-link")}}},
      {"fs:read-text-file", {{"path", at("escape-dir/secret.txt")}}},
      {"fs:read-dir", {{"path", at("escape-dir")}}},
      {"fs:exists", {{"path", secret}}},
      {"fs:stat", {{"path", at("escape-link")}}},
      {"fs:read-dir", {{"path", home.path().string()}}},
  };
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the prefix.
  for (const auto &[op, args] : forbidden)
    EXPECT_EQ(page.error(op, args).rfind("forbidden path: ", 0), 0u) << op << " " << args;

  // Apart from the relative path, these lie inside the folder and fail for what they are: no UTF-8
  // text, missing, a folder read as a file, or a file read as a folder.
  const std::vector<std::pair<std::string, json>> failing = {
      {"fs:read-text-file", {{"path", "app/data.bin"}}}, // relative
      {"fs:read-text-file", {{"path", at("latin1.txt")}}},
      {"fs:read-file", {{"path", at("missing.txt")}}},
      {"fs:read-file", {{"path", at("sub")}}},
      {"fs:stat", {{"path", at("missing.txt")}}},
      {"fs:read-dir", {{"path", at("data.bin")}}},
  };
  // Both checks are needed, because an empty text would also pass as one without the prefix.
  for (const auto &[op, args] : failing) {
    const auto text = page.error(op, args);
    EXPECT_FALSE(text.empty()) << op << " " << args;
    EXPECT_NE(text.rfind("forbidden path: ", 0), 0u) << op << " " << args;
  }
}

} // namespace
} // namespace shell::plugins
