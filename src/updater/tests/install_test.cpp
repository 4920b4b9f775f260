// Unpacking and installing packages: what lands on disk, every refused entry or package with the
// old bundle untouched, putting the old bundle back, the administrator's road and its helper (run
// as root where the tests are: ownership, a full volume), and one install at a time.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "tls_fixture.hpp"
#include "updater/error.hpp"
#include "updater/install.hpp"
#include "updater/package.hpp"
#include "updater/signature.hpp"

namespace {

using namespace pelmora::updater;
using namespace pelmora::updater::testing;
namespace fs = std::filesystem;

// The identifier shared by the old bundle, the install options and the packages meant to be
// accepted; tests of a foreign bundle spell out a different one.
constexpr const char *identifier = "com.example.pelmora";

// The JSON text of a bundle.json. The executable is fixed to "pelmora", so a package using it
// needs a program of that name at its top level to be accepted.
std::string descriptor(const char *version) {
  return std::string("{\"identifier\": \"") + identifier + "\", \"version\": \"" + version +
         "\", \"executable\": \"pelmora\"}\n";
}

// The least a release holds: its descriptor and its program.
std::string release_package(const char *version) {
  // No entry for the folder P.app itself, so unpacking has to take it from the paths of the two
  // files.
  return make_archive({{Entry::file, "P.app/bundle.json", descriptor(version)},
                       {Entry::file, "P.app/pelmora", std::string("program ") + version, 0755}});
}

// Lists one level, file names only, hidden ones included, so a staging folder or old copy left
// beside the bundle shows up whatever its name. A set makes the comparison independent of
// directory order.
std::set<std::string> names_in(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Gives each test a temporary folder holding nothing but an installed 0.6.2 bundle. Tests adjust
// `options` to replace the moves or the privileged run, call install(), and then compare the disk
// with `before`.
class Install : public ::testing::Test {
protected:
  TempDir root;
  fs::path bundle = root.path() / "Pelmora";
  InstallOptions options;
  // The old bundle as SetUp left it. A test that edits the bundle before installing must take this
  // snapshot again, or expect_untouched compares with the wrong state.
  std::string before;

  void SetUp() override {
    make_bundle(bundle, identifier, "0.6.2");
    options.identifier = identifier;
    before = snapshot(bundle);
  }

  // Turns the outcome into a value: nullopt for success, otherwise the kind of the Error, with its
  // display text in `text` if one is given. `text` is left alone on success, and an exception of
  // another type escapes and fails the test.
  std::optional<ErrorKind> install(const std::string &package, std::string *text = nullptr,
                                   const char *version = "0.7.0") {
    try {
      install_package(package, bundle, version, options);
      return std::nullopt;
    } catch (const Error &e) {
      if (text)
        *text = e.display();
      return e.kind();
    }
  }

  // The old bundle as it was, and nothing else beside it.
  void expect_untouched(const std::string &what) {
    EXPECT_EQ(snapshot(bundle), before) << what;
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"}) << what;
  }
};

// The package's top folder is called Other.app while the bundle is Pelmora: the content goes in
// under the installed name and the packaged name is dropped.
TEST_F(Install, ReplacesTheBundleWithThePackageContent) {
  const std::string package = make_archive({
      {Entry::dir, "Other.app/", "", 0755},
      {Entry::file, "Other.app/bundle.json", descriptor("0.7.0")},
      {Entry::file, "Other.app/pelmora", "program 0.7.0\n", 0755},
      {Entry::file, "Other.app/sticky", "s", 01744},
      {Entry::dir, "Other.app/lib/", "", 0750},
      {Entry::symlink, "Other.app/lib/program", "../pelmora"},
      {Entry::hardlink, "Other.app/lib/copy", "Other.app/pelmora"},
      {Entry::file, "Other.app/deep/er/file", "implied folders"},
  });
  // Nothing is created for "deep" and "deep/er" in the archive, so reading the file below them
  // shows that missing parent folders are made.
  ASSERT_EQ(install(package), std::nullopt);
  EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n");
  EXPECT_EQ(read_file(bundle / "deep/er/file"), "implied folders");
  EXPECT_EQ(fs::read_symlink(bundle / "lib/program"), "../pelmora");
  // Reading through the link proves that its relative target still resolves after the tree was
  // moved from staging to its final place.
  EXPECT_EQ(read_file(bundle / "lib/program"), "program 0.7.0\n");
  struct stat program {
  }, copy{}, sticky{}, lib{};
  ASSERT_EQ(::stat((bundle / "pelmora").c_str(), &program), 0);
  ASSERT_EQ(::stat((bundle / "lib/copy").c_str(), &copy), 0);
  ASSERT_EQ(::stat((bundle / "sticky").c_str(), &sticky), 0);
  ASSERT_EQ(::stat((bundle / "lib").c_str(), &lib), 0);
  // Equal inode numbers show that the hard link was made as a link to the unpacked program and not
  // as a second copy.
  EXPECT_EQ(program.st_ino, copy.st_ino);
  EXPECT_EQ(program.st_mode & 07777, 0755u);
  // Packed as 01744: the sticky bit is dropped and the ordinary permission bits stay.
  EXPECT_EQ(sticky.st_mode & 07777, 0744u);
  EXPECT_EQ(lib.st_mode & 07777, 0750u);
  // A fixed time rather than the moment of the test, so the unpacked file must have been given the
  // archive's time.
  EXPECT_EQ(program.st_mtime, 1700000000);
  EXPECT_FALSE(fs::exists(bundle / "sticky.bak"));
  // Only the bundle is left: no staging folder, no old copy.
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"});
}

TEST_F(Install, RefusedPackagesLeaveTheOldBundle) {
  const std::string descriptor_entry = descriptor("0.7.0");
  // Adds the entries under test to an otherwise complete 0.7.0 package, so the refusal comes from
  // those entries and not from a missing descriptor or program.
  auto with = [&](std::vector<Entry> extra) {
    std::vector<Entry> entries = {{Entry::dir, "P.app/", "", 0755},
                                  {Entry::file, "P.app/bundle.json", descriptor_entry},
                                  {Entry::file, "P.app/pelmora", "new", 0755}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_archive(entries);
  };
  struct Case {
    const char *name;
    std::string package;
    ErrorKind want;
  };
  // Link targets count from the folder holding the link: P.app/up to "../x" leaves P.app. The
  // climbing pair is subtler: "here/.." looks as if it stays inside, but "here" is a link to P.app
  // itself, so following it and then ".." ends in P.app's parent. Structural refusals are
  // unsafe_archive, unreadable input is io.
  const Case cases[] = {
      {"dot-dot path", with({{Entry::file, "P.app/../../escaped", "x"}}),
       ErrorKind::unsafe_archive},
      {"dot-dot top level", with({{Entry::file, "../escaped", "x"}}), ErrorKind::unsafe_archive},
      {"absolute path", with({{Entry::file, "/tmp/escaped-by-test", "x"}}),
       ErrorKind::unsafe_archive},
      {"absolute link", with({{Entry::symlink, "P.app/etc", "/etc"}}), ErrorKind::unsafe_archive},
      {"link above the bundle", with({{Entry::symlink, "P.app/up", "../x"}}),
       ErrorKind::unsafe_archive},
      {"link climbing after a name",
       with({{Entry::symlink, "P.app/here", "."}, {Entry::symlink, "P.app/out", "here/.."}}),
       ErrorKind::unsafe_archive},
      {"hard link outside", with({{Entry::hardlink, "P.app/passwd", "/etc/passwd"}}),
       ErrorKind::unsafe_archive},
      {"hard link upwards", with({{Entry::hardlink, "P.app/h", "P.app/../../Pelmora/pelmora"}}),
       ErrorKind::unsafe_archive},
      {"hard link to nothing unpacked", with({{Entry::hardlink, "P.app/h", "P.app/missing"}}),
       ErrorKind::unsafe_archive},
      {"device node", with({{Entry::chardev, "P.app/null", ""}}), ErrorKind::unsafe_archive},
      {"fifo", with({{Entry::fifo, "P.app/pipe", ""}}), ErrorKind::unsafe_archive},
      {"a file at the top", make_archive({{Entry::file, "loose", "x"}}), ErrorKind::unsafe_archive},
      {"plain tar", make_archive({{Entry::file, "P.app/pelmora", "new"}}, false), ErrorKind::io},
      {"not an archive", "this is not a package", ErrorKind::io},
      {"cut short", with({{Entry::file, "P.app/big", std::string(100000, 'b')}}).substr(0, 300),
       ErrorKind::io},
  };
  // All cases share one bundle without restoring it, which works because each refusal must leave
  // it as `before` recorded.
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(install(c.package, &text), c.want) << c.name << ": " << text;
    expect_untouched(c.name);
  }
  // These two places lie outside the folder expect_untouched looks at, so an entry that escaped
  // there would otherwise go unnoticed.
  EXPECT_FALSE(fs::exists("/tmp/escaped-by-test"));
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escaped"));
}

TEST_F(Install, OnlyABundleOfOursIsReplaced) {
  // The package says 1.0.0, holds no program, and install() asks for 0.7.0, so it would be refused
  // in its own right. Getting not_a_bundle shows that the state of the old bundle is what gets
  // reported.
  const std::string package =
      make_archive({{Entry::file, "P.app/bundle.json", descriptor("1.0.0")}});
  fs::remove(bundle / "bundle.json");
  before = snapshot(bundle);
  std::string text;
  EXPECT_EQ(install(package, &text), ErrorKind::not_a_bundle);
  EXPECT_NE(text.find("holds no bundle descriptor of com.example.pelmora"), std::string::npos);
  expect_untouched("no descriptor");

  // The same version and executable as a bundle could have, with a foreign identifier: having a
  // descriptor is not enough, it must name the identifier in the options.
  write_file(bundle / "bundle.json",
             R"({"identifier": "org.other", "version": "1.0.0", "executable": "pelmora"})");
  before = snapshot(bundle);
  EXPECT_EQ(install(package), ErrorKind::not_a_bundle);
  expect_untouched("another identifier");
}

TEST_F(Install, AFailedMoveInPutsTheOldBundleBack) {
  int calls = 0;
  // A move hook returns 0 or an errno value. Call 1 moves the old bundle aside, call 2 moves the
  // new one in and fails here with EXDEV, and call 3 puts the old one back, hence the count of 3
  // below.
  options.move = [&](const fs::path &from, const fs::path &to) {
    return ++calls == 2 ? EXDEV : rename_path(from, to);
  };
  std::string text;
  EXPECT_EQ(install(release_package("0.7.0"), &text), ErrorKind::io);
  EXPECT_NE(text.find("cannot move the new bundle"), std::string::npos) << text;
  EXPECT_EQ(calls, 3);
  expect_untouched("rollback");
}

TEST_F(Install, PermissionDeniedTakesTheAdministratorsRoad) {
  const std::string package = make_archive({{Entry::dir, "P.app/", "", 0555},
                                            {Entry::file, "P.app/bundle.json", descriptor("0.7.0")},
                                            {Entry::file, "P.app/pelmora", "new", 0755}});
  // The helper shipped in the bundle, run without pkexec: same arguments, no shell between.
  fs::copy_file(fs::path(HELPER_SCRIPT), bundle / "pelmora-install-helper");
  // Taken again because the helper has just been copied into the old bundle.
  before = snapshot(bundle);
  // Every move is denied, in the second half of the test too, so the bundle can change there
  // through the helper alone.
  options.move = [](const fs::path &, const fs::path &) { return EACCES; };
  std::vector<std::string> asked;
  options.run_privileged = [&](const std::vector<std::string> &argv) {
    asked = argv;
    return 126; // the user cancelled
  };
  std::string text;
  EXPECT_EQ(install(package, &text), ErrorKind::privileged_move);
  EXPECT_EQ(text, "Failed to move the new app into place");
  expect_untouched("cancelled");
  // The exact argument list is the contract with the helper: pkexec, the helper inside the
  // installed bundle, the bundle's path, then the staged folder. Each path is one whole argument,
  // so nothing needs quoting.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "/usr/bin/pkexec");
  EXPECT_EQ(asked[1], (bundle / "pelmora-install-helper").string());
  EXPECT_EQ(asked[2], bundle.string());
  EXPECT_EQ(fs::path(asked[3]).filename(), "bundle");

  // Drops the first argument, pkexec, and runs the rest as it stands, so the real helper does the
  // work with the arguments the installer built.
  options.run_privileged = [&](const std::vector<std::string> &argv) {
    return run_program(std::vector<std::string>(argv.begin() + 1, argv.end()));
  };
  ASSERT_EQ(install(package, &text), std::nullopt) << text;
  EXPECT_EQ(read_file(bundle / "pelmora"), "new");
  // The package's read-only top folder mode reaches the bundle by way of the helper as well.
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0555));
  EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"});
  fs::permissions(bundle, fs::perms(0755)); // for the folder's removal by a user other than root
}

TEST(InstallHelper, TakesPathsLiterallyAndRefusesWhatIsNotABundle) {
  TempDir root;
  // A name with a leading dash, spaces, a command substitution and both kinds of quote. The whole
  // path begins with the temporary folder, so the dash matters where the helper handles the last
  // part by itself.
  const fs::path bundle = root.path() / "-n $(touch pwned) 'quoted' \"x\"";
  const fs::path staged = root.path() / "staged dir";
  make_bundle(bundle, identifier, "0.6.2");
  make_bundle(staged, identifier, "0.7.0");
  const std::string staged_before = snapshot(staged);
  EXPECT_EQ(run_program({HELPER_SCRIPT, bundle.string(), staged.string()}), 0);
  EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n");
  // What was staged is copied, never changed; its maker removes it.
  EXPECT_EQ(snapshot(staged), staged_before);
  // Had the substitution in the name been run, "pwned" would lie in the working directory or, if
  // the helper changed folder, possibly beside the bundle.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(root.path() / "pwned"));
  EXPECT_EQ(names_in(root.path()), (std::set<std::string>{bundle.filename(), "staged dir"}));

  // An existing folder without a descriptor must not be replaced, and the staged folder must
  // survive the refusal. A relative path and a missing second argument are refused too; any
  // nonzero status will do for these.
  const fs::path plain = root.path() / "plain";
  fs::create_directories(plain);
  make_bundle(staged, identifier, "0.8.0");
  EXPECT_NE(run_program({HELPER_SCRIPT, plain.string(), staged.string()}), 0);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_NE(run_program({HELPER_SCRIPT, "relative", staged.string()}), 0);
  EXPECT_NE(run_program({HELPER_SCRIPT, bundle.string()}), 0);
}

// Holds the first install inside its first move, by way of two promises, and starts a second one
// on the same bundle meanwhile. `entered` tells the test that the first has got that far,
// `release` lets it go on.
TEST_F(Install, OneInstallAtATime) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // Only the first move waits; the install moves more than once, and the hook must stay in place
  // while the first install is still calling it.
  std::atomic<bool> waited{false};
  options.move = [&](const fs::path &from, const fs::path &to) {
    // exchange returns the earlier value, so the first call sees false and waits, while later
    // calls see true and go straight to the rename.
    if (!waited.exchange(true)) {
      entered.set_value();
      released.wait();
    }
    return rename_path(from, to);
  };
  const std::string package = release_package("0.7.0");
  auto first = std::async(std::launch::async, [&] { return install(package); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The second install gets options of its own without the waiting hook. It is called directly and
  // not through install(), which would pass the shared `options`.
  InstallOptions second_options;
  second_options.identifier = identifier;
  try {
    install_package(package, bundle, "0.7.0", second_options);
    ADD_FAILURE() << "a second install ran";
  } catch (const Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::busy);
  }
  // Must come before first.get(): the first install is still waiting in the hook, and get() would
  // wait for it forever. Its success shows that the refused second install did not disturb it.
  release.set_value();
  EXPECT_EQ(first.get(), std::nullopt);
}

// Packages signed by a key made here and verified as a download is, then installed as the update
// record's version: the signature alone does not make a package the release that was announced.
class SignedInstall : public Install {
protected:
  KeyPair key = KeyPair::make();

  // Signs the package with this fixture's key, verifies it, then installs it as `version`, the
  // announced one. The version inside the package is set separately by its descriptor, so the two
  // can differ.
  std::optional<ErrorKind> install_signed(const std::string &package, const char *version,
                                          std::string *text = nullptr) {
    const std::string signature =
        sign_file(key, package, true, std::string("pelmora ") + version + " linux-x86_64");
    // Outside the try block of install(), so a signature that fails to verify throws out of the
    // test and cannot pass for a refused package.
    verify_package(package, key.pubkey_setting(), base64(signature));
    return install(package, text, version);
  }

  // Starts the next case from the old bundle, whether the last one replaced it or not. `before` is
  // not taken again, so make_bundle has to give the same snapshot each time.
  void reinstall_old_bundle() {
    fs::remove_all(bundle);
    make_bundle(bundle, identifier, "0.6.2");
  }
};

TEST_F(SignedInstall, OnlyTheAnnouncedReleaseOfOursIsInstalled) {
  // A descriptor entry with a chosen identifier and version; the executable stays "pelmora", which
  // leaves the other parts of the package as the thing under test.
  auto described = [](const char *id, const char *version) {
    return Entry{Entry::file, "P.app/bundle.json",
                 std::string("{\"identifier\": \"") + id + "\", \"version\": \"" + version +
                     "\", \"executable\": \"pelmora\"}"};
  };
  const Entry ours = described(identifier, "0.7.0");
  const Entry program{Entry::file, "P.app/pelmora", "program 0.7.0\n", 0755};
  struct Case {
    const char *name;
    std::vector<Entry> entries;
    const char *announced;
    std::optional<ErrorKind> want;
    const char *text; // part of the refusal's text
  };
  // Versions must agree in full, not just in rank. In semantic versioning 0.7.0+other and
  // 0.7.0+build.5 have equal precedence, yet the first is refused when the second is announced,
  // and 0.7.0-rc.1 does not stand in for 0.7.0. The program must be a regular file with execute
  // permission: a folder, a link to a real program and mode 0644 are each refused.
  const Case cases[] = {
      {"two top-level folders",
       {ours, program, {Entry::file, "other/pelmora", "intruder\n", 0755}},
       "0.7.0",
       ErrorKind::unsafe_archive,
       "other/pelmora (outside the package's one top-level folder P.app)"},
      {"an empty archive", {}, "0.7.0", ErrorKind::wrong_package, "holds no bundle folder"},
      {"only the top-level folder",
       {{Entry::dir, "P.app/", "", 0755}},
       "0.7.0",
       ErrorKind::wrong_package,
       "no readable bundle descriptor"},
      {"no bundle.json", {program}, "0.7.0", ErrorKind::wrong_package, "no readable bundle"},
      {"the program missing", {ours}, "0.7.0", ErrorKind::wrong_package, "program pelmora is not"},
      {"the program a folder",
       {ours, {Entry::dir, "P.app/pelmora/", "", 0755}},
       "0.7.0",
       ErrorKind::wrong_package,
       "program pelmora is not"},
      {"the program a link",
       {ours,
        {Entry::file, "P.app/real", "program\n", 0755},
        {Entry::symlink, "P.app/pelmora", "real"}},
       "0.7.0",
       ErrorKind::wrong_package,
       "program pelmora is not"},
      {"the program not executable",
       {ours, {Entry::file, "P.app/pelmora", "program\n", 0644}},
       "0.7.0",
       ErrorKind::wrong_package,
       "program pelmora is not"},
      {"another identifier",
       {described("org.someone.else", "0.7.0"), program},
       "0.7.0",
       ErrorKind::wrong_package,
       "a bundle of org.someone.else, not of com.example.pelmora"},
      {"an older version",
       {described(identifier, "0.1.0"), program},
       "0.7.0",
       ErrorKind::wrong_package,
       "holds version 0.1.0, not 0.7.0"},
      {"a newer version than announced",
       {described(identifier, "0.8.0"), program},
       "0.7.0",
       ErrorKind::wrong_package,
       "holds version 0.8.0, not 0.7.0"},
      {"a pre-release of the announced version",
       {described(identifier, "0.7.0-rc.1"), program},
       "0.7.0",
       ErrorKind::wrong_package,
       "holds version 0.7.0-rc.1"},
      {"other build metadata",
       {described(identifier, "0.7.0+other"), program},
       "0.7.0+build.5",
       ErrorKind::wrong_package,
       "holds version 0.7.0+other, not 0.7.0+build.5"},
      {"not a version",
       {described(identifier, "seven"), program},
       "0.7.0",
       ErrorKind::wrong_package,
       "holds version seven"},
      {"the announced version", {ours, program}, "0.7.0", std::nullopt, ""},
      {"the announced version with its build metadata",
       {described(identifier, "0.7.0+build.5"), program},
       "0.7.0+build.5",
       std::nullopt,
       ""},
  };
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(install_signed(make_archive(c.entries), c.announced, &text), c.want) << c.name;
    // A refusal must also name its reason, since many cases share wrong_package and the kind alone
    // would not show which check fired.
    if (c.want) {
      EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
      expect_untouched(c.name);
    } else {
      EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n") << c.name;
      EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"}) << c.name;
    }
    reinstall_old_bundle();
  }
}

TEST_F(SignedInstall, SpecialBitsAreDroppedAndTheTopFolderGivesTheBundleItsOwn) {
  // As a release packed in a shared build folder with the set-group-ID bit comes out.
  struct Row {
    Entry entry;
    unsigned want;
  };
  // The wanted mode is the packed one without its set-user-ID, set-group-ID and sticky bits, that
  // is mode & 0777: 03775 gives 0775 and 07600 gives 0600. Group and other write bits stay, as lib
  // and shared show.
  const Row rows[] = {
      {{Entry::dir, "P.app/", "", 02750}, 0750},
      {{Entry::file, "P.app/bundle.json", descriptor("0.7.0"), 02644}, 0644},
      {{Entry::file, "P.app/pelmora", "program 0.7.0\n", 04755}, 0755},
      {{Entry::dir, "P.app/lib/", "", 03775}, 0775},
      {{Entry::file, "P.app/lib/tool", "tool", 06711}, 0711},
      {{Entry::dir, "P.app/shared/", "", 01777}, 0777},
      {{Entry::file, "P.app/lib/kept", "kept", 07600}, 0600},
  };
  std::vector<Entry> entries;
  for (const auto &r : rows)
    entries.push_back(r.entry);
  const std::string package = make_archive(entries);
  std::string text;
  ASSERT_EQ(install_signed(package, "0.7.0", &text), std::nullopt) << text;
  for (const auto &r : rows) {
    // Maps the archive path to its installed place: "P.app/lib/tool" becomes "lib/tool" under the
    // bundle, and "P.app/" becomes ".", the bundle itself.
    const fs::path place = bundle / fs::path(r.entry.path).lexically_relative("P.app");
    struct stat st {};
    ASSERT_EQ(::stat(place.c_str(), &st), 0) << r.entry.path;
    EXPECT_EQ(st.st_mode & 07777, r.want) << r.entry.path;
  }
  // The install touches the bundle afterwards, so the folder's own time shows in the unpacking.
  TempDir unpacked;
  // Unpacked without installing: the archive's top folder has no folder of its own here, its mode
  // and time go to the destination folder.
  unpack_package(package, unpacked.path());
  struct stat top {};
  ASSERT_EQ(::stat(unpacked.path().c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 07777, 0750u);
  EXPECT_EQ(top.st_mtime, 1700000000);
}

// lchown changes a symbolic link itself and not its target. The iterator does not report `dir`,
// which is why it is handled first. A failed ASSERT leaves this function alone, so the calling
// test goes on, marked as failed.
void chown_tree(const fs::path &dir, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(dir.c_str(), uid, gid), 0) << dir;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

TEST(InstallHelper, WhatItInstallsIsOwnedAsTheOldBundleAndWritableOnlyByItsOwner) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "handing files to other users needs root";
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  // A system location's bundle, and one a user installed for themselves.
  for (const Owner old : {Owner{0, 0}, Owner{4321, 4322}}) {
    // Two unrelated parents, so that `root` can be checked for leftovers without the staged folder
    // among its names.
    TempDir root, staging;
    const fs::path bundle = root.path() / "Pelmora";
    const fs::path staged = staging.path() / "bundle";
    make_bundle(bundle, identifier, "0.6.2");
    chown_tree(bundle, old.uid, old.gid);
    make_bundle(staged, identifier, "0.7.0");
    write_file(staged / "lib/tool", "tool");
    fs::create_symlink("../pelmora", staged / "lib/program");
    // The staged files belong to neither of the old owners tried, so ownership kept from staging
    // would show below.
    chown_tree(staged, 65534, 65534);
    // The modes are set after the change of owner because Linux clears the set-user-ID and
    // set-group-ID bits of an executable file when its owner changes; the other way round, 06775
    // would already be lost before the helper ran.
    fs::permissions(staged / "lib", fs::perms(0777));
    fs::permissions(staged / "lib/tool", fs::perms(0666));
    fs::permissions(staged / "pelmora", fs::perms(06775));
    fs::permissions(staged, fs::perms(0775));

    ASSERT_EQ(run_program({HELPER_SCRIPT, bundle.string(), staged.string()}), 0) << old.uid;
    EXPECT_EQ(read_file(bundle / "lib/program"), "program 0.7.0\n");
    struct stat st {};
    ASSERT_EQ(::lstat(bundle.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, old.uid);
    // The staged folder was 0775; the write bit of the group is gone and the rest stays.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const auto &e : fs::recursive_directory_iterator(bundle)) {
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, old.uid) << e.path();
      EXPECT_EQ(st.st_gid, old.gid) << e.path();
      // Links are left out since Linux reports them as mode 0777. The mask 07022 takes in the
      // special bits and the write bits of group and others, so 0666 must have lost both of its
      // outer write bits.
      if (!S_ISLNK(st.st_mode))
        EXPECT_EQ(st.st_mode & 07022, 0u) << e.path();
    }
    ASSERT_EQ(::stat((bundle / "pelmora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"});
  }
}

TEST(InstallHelper, RefusesAStagedTreeWithAnythingButFilesFoldersAndLinksWithin) {
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> add;
  };
  // Each function spoils a well-formed staged tree in one way. "../../x" in lib climbs first to
  // the staged folder and then above it, while the "here" and "out" pair leaves the tree just when
  // the first link is followed.
  const Case cases[] = {
      {"fifo", [](const fs::path &s) { ASSERT_EQ(::mkfifo((s / "pipe").c_str(), 0644), 0); }},
      {"absolute link", [](const fs::path &s) { fs::create_symlink("/etc/passwd", s / "passwd"); }},
      {"link above the tree",
       [](const fs::path &s) { fs::create_symlink("../../x", s / "lib/up"); }},
      {"link climbing after a name",
       [](const fs::path &s) {
         fs::create_symlink(".", s / "here");
         fs::create_symlink("here/..", s / "out");
       }},
  };
  for (const auto &c : cases) {
    TempDir root;
    const fs::path bundle = root.path() / "Pelmora";
    const fs::path staged = root.path() / "staged";
    make_bundle(bundle, identifier, "0.6.2");
    make_bundle(staged, identifier, "0.7.0");
    // The case with lib/up needs this folder to put its link in.
    fs::create_directories(staged / "lib");
    c.add(staged);
    const std::string before = snapshot(bundle);
    EXPECT_NE(run_program({HELPER_SCRIPT, bundle.string(), staged.string()}), 0) << c.name;
    // The old bundle must be unchanged and no partial copy may lie beside it; the staged folder
    // remains, as the helper is not the one to remove it.
    EXPECT_EQ(snapshot(bundle), before) << c.name;
    EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"Pelmora", "staged"})) << c.name;
  }
}

TEST(InstallHelper, AFullVolumeLeavesTheOldBundleAndNoPartialCopy) {
  // A small file system seen by this process only, in a mount namespace of its own.
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  // This cannot be undone for the process: whatever runs after it here stays in the new mount
  // namespace.
  if (::unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  // A new namespace starts with the sharing of the old one, so without this the tmpfs mounted
  // below could spread back to the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "mounts cannot be made private here: " << std::strerror(errno);
  TempDir volume, staging;
  if (::mount("tmpfs", volume.path().c_str(), "tmpfs", 0, "size=200k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Declared after `volume`, so it is destroyed first and the tmpfs is detached before the
  // temporary folder under it is removed, also when an assertion ends the test early. MNT_DETACH
  // works even if something there is still in use.
  struct Unmount {
    const fs::path &at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{volume.path()};

  const fs::path apps = volume.path() / "apps";
  const fs::path bundle = apps / "Pelmora";
  const fs::path staged = staging.path() / "bundle";
  make_bundle(bundle, identifier, "0.6.2");
  make_bundle(staged, identifier, "0.7.0");
  // 300 KiB against a volume of 200 KiB: the copy has to fail part of the way, whatever else is on
  // the volume.
  write_file(staged / "data", std::string(300 * 1024, 'd'));
  const std::string before = snapshot(bundle);
  EXPECT_NE(run_program({HELPER_SCRIPT, bundle.string(), staged.string()}), 0);
  EXPECT_EQ(snapshot(bundle), before);
  EXPECT_EQ(names_in(apps), std::set<std::string>{"Pelmora"});

  // What fits goes in from the other volume.
  fs::remove(staged / "data");
  EXPECT_EQ(run_program({HELPER_SCRIPT, bundle.string(), staged.string()}), 0);
  EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n");
  EXPECT_EQ(names_in(apps), std::set<std::string>{"Pelmora"});
}

// The helper run with `shims` first on its PATH: each stands in for a command the helper runs and
// does at that moment what another process of the user's could do there, then runs the real one.
// A helper still running after 20 s is killed (status 124).
int run_helper_with_shims(const fs::path &shims, const fs::path &bundle, const fs::path &staged) {
  // timeout and env are named by full path, so no shim can take their place, and env changes PATH
  // for the helper alone, not for the test process.
  return run_program({"/usr/bin/timeout", "20", "/usr/bin/env",
                      "PATH=" + shims.string() + ":/usr/bin:/bin", HELPER_SCRIPT, bundle.string(),
                      staged.string()});
}

// The script must set PATH back before it calls the real command of the same name, or it would
// find itself and run without end.
void write_shim(const fs::path &shims, const std::string &name, const std::string &script) {
  write_file(shims / name, "#!/bin/sh\n" + script);
  fs::permissions(shims / name, fs::perms(0755));
}

TEST(InstallHelper, AStagedFolderSwappedAfterItsTestIsRefused) {
  // The staging folder is the user's: after the helper has looked at it, they may put something
  // else at its name, here while the helper makes its own folder.
  struct Case {
    const char *name;
    const char *swap; // run in the staging folder's parent
  };
  // The first swap leaves a link to the very same good content, so looking at the content is not
  // enough to notice it; the second leaves something that is no folder.
  const Case cases[] = {
      {"relative link", "mv bundle real && ln -s real bundle"},
      {"plain file", "mv bundle real && echo 'not a bundle' > bundle"},
  };
  for (const auto &c : cases) {
    TempDir root, staging, shims;
    const fs::path bundle = root.path() / "Pelmora";
    const fs::path staged = staging.path() / "bundle";
    make_bundle(bundle, identifier, "0.6.2");
    make_bundle(staged, identifier, "0.7.0");
    const std::string before = snapshot(bundle);
    // The swap runs in a subshell, so its cd does not reach the real mktemp. That one is then run
    // with the same arguments and its output and status go to the helper, which sees nothing
    // unusual.
    write_shim(shims.path(), "mktemp",
               "(cd '" + staging.path().string() + "' && " + c.swap +
                   ")\nPATH=/usr/bin:/bin exec mktemp \"$@\"\n");
    // An exact status, so that a helper killed by the time limit (124) does not count as a
    // refusal.
    EXPECT_EQ(run_helper_with_shims(shims.path(), bundle, staged), 66) << c.name;
    // symlink_status does not follow links: the bundle must still be a folder itself and not a
    // link to one.
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(bundle))) << c.name;
    EXPECT_EQ(snapshot(bundle), before) << c.name;
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"}) << c.name;
  }
}

TEST(InstallHelper, AnOldBundleThatCannotGoBackIsKept) {
  // In a folder others may write to, someone makes a folder at the bundle's name between the
  // helper's two renames: the new bundle cannot go there, nor can the old one go back.
  TempDir root, staging, shims;
  const fs::path bundle = root.path() / "Pelmora";
  const fs::path staged = staging.path() / "bundle";
  make_bundle(bundle, identifier, "0.6.2");
  make_bundle(staged, identifier, "0.7.0");
  const std::string before = snapshot(bundle);
  // A marker kept with the shims, outside `root`, so that it does not appear among the names
  // counted below.
  const std::string taken = (shims.path() / "taken").string();
  // Runs the real mv and passes on a failure. After the first success, which moves the old bundle
  // aside, the marker is absent: it is written and a folder with a planted program takes the free
  // name. Later successes find the marker and stop there, so the planting happens once.
  write_shim(shims.path(), "mv",
             "PATH=/usr/bin:/bin\nmv \"$@\" || exit\n[ -e '" + taken + "' ] && exit\n: > '" +
                 taken + "'\nmkdir '" + bundle.string() + "' && echo planted > '" +
                 (bundle / "pelmora").string() + "'\n");
  EXPECT_EQ(run_helper_with_shims(shims.path(), bundle, staged), 70);
  EXPECT_EQ(read_file(bundle / "pelmora"), "planted\n");
  std::set<std::string> names = names_in(root.path());
  // The planted folder at the bundle's name, and the helper's own folder that still holds the old
  // bundle.
  ASSERT_EQ(names.size(), 2u);
  names.erase("Pelmora");
  const fs::path kept = root.path() / *names.begin();
  EXPECT_TRUE(kept.filename().string().starts_with(".pelmora-new-")) << kept;
  EXPECT_EQ(snapshot(kept / "old"), before);
  // Only the old bundle is kept: the new copy goes.
  EXPECT_EQ(names_in(kept), std::set<std::string>{"old"});
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  // Others may write to the parent folder here, so the folder keeping the old bundle is open to
  // its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Runs `body` in a child acting as uid 65534; its exit status, or -1.
int as_user(const std::function<int()> &body) {
  // The body runs in a copy of the process: what it changes in memory, `options` included, is gone
  // afterwards, and a failed expectation there would not reach the parent. Results therefore come
  // back as the exit status or through the disk.
  const pid_t child = ::fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    // The group goes first, since after giving up uid 0 the process may no longer change it.
    // Status 90 marks a failed switch.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      std::_Exit(90);
    // _Exit ends the child without running destructors or exit handlers, so it does not remove the
    // temporary folders that the parent still uses.
    std::_Exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Install, AReadOnlyTopFolderIsInstalledAndUpdatedAgainByItsUser) {
  // A release packed from a read-only folder (a build store, a read-only checkout): the top
  // folder's bits reach the bundle, and an ordinary user installs it in a folder of their own,
  // and later the next one over it, without the administrator's road.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  auto package = [](const char *version) {
    return make_archive({{Entry::dir, "P.app/", "", 0555},
                         {Entry::file, "P.app/bundle.json", descriptor(version)},
                         {Entry::file, "P.app/pelmora", std::string("program ") + version, 0755}});
  };
  // Gives the user the parent folder as well as the bundle, since renaming within a folder needs
  // write permission on it.
  chown_tree(root.path(), 65534, 65534);
  // The second round is the harder one: the bundle to be moved aside and removed is by then itself
  // 0555, and an ordinary user cannot delete entries from a folder without write permission.
  for (const char *version : {"0.7.0", "0.8.0"}) {
    const int status = as_user([&] {
      // Should the install turn to the administrator's road after all, this makes it fail, and the
      // status below shows it.
      options.run_privileged = [](const std::vector<std::string> &) { return 1; };
      std::string text;
      const auto kind = install(package(version), &text, version);
      // The refusal text exists in the child alone, so it is printed there to help explain a
      // failing status.
      std::fprintf(stderr, "install %s as uid 65534: %s\n", version,
                   kind ? text.c_str() : "installed");
      return kind ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << version;
    EXPECT_EQ(read_file(bundle / "pelmora"), std::string("program ") + version);
    EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0555));
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"}) << version;
  }
  fs::permissions(bundle, fs::perms(0755));
}

// A package with a read-only folder inside: what is unpacked, refused or moved aside is removed
// all the same.
TEST_F(Install, ReadOnlyInnerFoldersLeaveNothingBesideTheBundle) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  auto package = [](const char *version) {
    return make_archive({{Entry::dir, "P.app/", "", 0755},
                         {Entry::file, "P.app/bundle.json", descriptor(version)},
                         {Entry::file, "P.app/pelmora", std::string("program ") + version, 0755},
                         {Entry::dir, "P.app/lib/", "", 0555},
                         {Entry::file, "P.app/lib/tool", "tool", 0644}});
  };
  chown_tree(root.path(), 65534, 65534);
  struct Step {
    const char *name;
    const char *packaged;
    const char *announced;
  };
  // The first step unpacks 0.6.9 and refuses it, so the unpacked tree must go. The second moves a
  // tree with a read-only lib into place, and the third has to remove such a tree as the old
  // bundle.
  const Step steps[] = {
      {"refused: older than announced", "0.6.9", "0.7.0"},
      {"first install", "0.7.0", "0.7.0"},
      {"second install", "0.8.0", "0.8.0"},
  };
  for (const auto &s : steps) {
    const int status = as_user([&] {
      std::string text;
      const auto kind = install(package(s.packaged), &text, s.announced);
      std::fprintf(stderr, "%s as uid 65534: %s\n", s.name, kind ? text.c_str() : "installed");
      return kind ? 1 : 0;
    });
    // The status is shown but not tested, since the first step is meant to end in 1. The version
    // read after the loop proves that the last install succeeded.
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"Pelmora"})
        << s.name << " (status " << status << ")";
  }
  EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.8.0");
}

TEST_F(Install, ReadOnlyInnerFoldersLeaveNothingInTheTemporaryFolder) {
  // The administrator's road (the bundle's folder is root's), here declined.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  TempDir tmp;
  chown_tree(tmp.path(), 65534, 65534);
  // The folder still belongs to root, so the child's moves are denied and the install turns to the
  // administrator's road.
  fs::permissions(root.path(), fs::perms(0755)); // readable, not writable, by the user
  const std::string package = make_archive({{Entry::dir, "P.app/", "", 0755},
                                            {Entry::file, "P.app/bundle.json", descriptor("0.7.0")},
                                            {Entry::file, "P.app/pelmora", "program 0.7.0", 0755},
                                            {Entry::dir, "P.app/lib/", "", 0555},
                                            {Entry::file, "P.app/lib/tool", "tool", 0644}});
  // TMPDIR is set in the child alone and points to a folder the user owns, so whatever the install
  // stages in the temporary folder can be looked for there afterwards.
  const int status = as_user([&] {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    options.run_privileged = [](const std::vector<std::string> &) { return 126; };
    std::string text;
    const auto kind = install(package, &text);
    std::fprintf(stderr, "as uid 65534: %s\n", kind ? text.c_str() : "installed");
    // Just the declined road counts as 0; a successful install or another refusal would mean that
    // the staged tree was not tested as intended.
    return kind == ErrorKind::privileged_move ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The staged tree held a 0555 folder with a file in it, which its owner has to make writable
  // before the file can be deleted.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
  expect_untouched("declined");
}

} // namespace
