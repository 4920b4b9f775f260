// The positioner on the headless shell whose window carries a run-time AppKit window: the delegate
// class as the run time records it, forwarding to the previous delegate, and the full-screen
// events in their order.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app-definition/definition.hpp"
#include "layout.hpp"
#include "plugin.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/headless.hpp"
#include "shell/macos/appkit.hpp"
#include "shell/macos/objc.hpp"
#include "shell/plugins.hpp"
#include "shell/testing/temp_dir.hpp"

namespace pelmora::traffic_light_positioner {
namespace {

using namespace shell::macos;
using nlohmann::json;

// --- a previous delegate that records what reaches it, in one log with the page's events ---

std::vector<std::string> journal;
// The page whose delivered messages are copied into the journal. It points into the running
// application, so it has to be null once that is gone; `take_events` then does nothing.
shell::headless::HeadlessWebView *page = nullptr;
// Index of the first delivered message not yet looked at.
std::size_t events_seen = 0;
// While this is set, each recorded message also stores the title bar's frame at that moment.
id watched_window = nil;
// Shares its indices with `received` only if nothing was recorded before `watched_window` was set.
std::vector<NSRect> container_when_told; // the title bar as the recorder found it
// What the recorder answers to the yes-or-no messages; the tests change it to see the answer come
// back through the delegate.
signed char bool_answer = 0;
NSUInteger options_answer = 0;
// Selector name and arguments of each recorded message, with objects kept as plain addresses so
// that they can be compared.
std::vector<std::pair<std::string, std::vector<std::uintptr_t>>> received;

// Events reach the page at once; whatever arrived since the last entry goes first.
void take_events() {
  if (page == nullptr)
    return;
  for (; events_seen < page->delivered.size(); ++events_seen) {
    const auto &message = page->delivered[events_seen];
    // Other messages, such as replies to requests, are passed over but still counted as seen. The
    // events should carry a null payload, so a payload adds words to the entry and makes the
    // comparison fail.
    if (message.value("kind", "") == "event") {
      journal.push_back("event " + message["event"].get<std::string>() +
                        (message["payload"].is_null() ? "" : " with a payload"));
    }
  }
}

void note(SEL cmd, std::vector<std::uintptr_t> args) {
  // Must come before the selector is logged: an event emitted ahead of forwarding then stands
  // ahead of the message in the journal.
  take_events();
  journal.push_back(sel_getName(cmd));
  received.emplace_back(sel_getName(cmd), std::move(args));
  if (watched_window != nil) {
    // The same walk as in the layout code, two views up from the close button, so the frame stored
    // is that of the container it moves.
    id close = standard_button(watched_window, close_button);
    container_when_told.push_back(frame_of(superview_of(superview_of(close))));
  }
}

// One function serves many selectors, since `cmd` tells which message arrived.
void record_none(id, SEL cmd, id arg) { note(cmd, {reinterpret_cast<std::uintptr_t>(arg)}); }
signed char record_bool(id, SEL cmd, id arg) {
  note(cmd, {reinterpret_cast<std::uintptr_t>(arg)});
  return bool_answer;
}
NSUInteger record_options(id, SEL cmd, id window, NSUInteger proposed) {
  note(cmd, {reinterpret_cast<std::uintptr_t>(window), proposed});
  return options_answer;
}

// Answers the twenty messages, and one more that the positioner's delegate does not.
Class recorder_class() {
  // The class is built once for the process, because its name can be registered only once; later
  // tests share it.
  static Class cls = [] {
    load_appkit();
    Class c = objc_allocateClassPair(objc_getClass("NSObject"), "Recorder", 0);
    for (const auto &method : delegate_methods()) {
      IMP imp = as_imp(record_none);
      // The first letter of the encoding is the return type and selects the recorder function with
      // the matching signature.
      if (method.types[0] == 'c')
        imp = as_imp(record_bool);
      else if (method.types[0] == 'Q')
        imp = as_imp(record_options);
      class_addMethod(c, sel_registerName(method.selector), imp, method.types);
    }
    class_addMethod(c, sel_registerName("windowWillMiniaturize:"), as_imp(record_none), "v@:@");
    objc_registerClassPair(c);
    return c;
  }();
  return cls;
}

id new_recorder() { return send<id>(recorder_class(), sel_registerName("alloc")); }

// Reads a variable by its name in the run time, so the tests see what setup stored without help
// from the plugin's own reader. T must match the variable's type, as nothing checks it.
template <class T> T ivar_value(id object, const char *name) {
  Ivar ivar = class_getInstanceVariable(object_getClass(object), name);
  return *reinterpret_cast<T *>(reinterpret_cast<char *>(object) + ivar_getOffset(ivar));
}

class PositionerTest : public ::testing::Test {
protected:
  // Resets the globals as well as the home directory, since the recorder functions are plain
  // functions and keep their state outside the fixture. One test also calls this by hand between
  // its cases.
  void SetUp() override {
    shell::testing::fresh_home();
    journal.clear();
    received.clear();
    container_when_told.clear();
    events_seen = 0;
    page = nullptr;
    watched_window = nil;
    bool_answer = 0;
    options_answer = 0;
  }
  // The application is destroyed after this, along with the fixture, so the pointer to its page is
  // dropped first.
  void TearDown() override { page = nullptr; }

  // Builds with the positioner; the window "main" carries `ns_window` (none: a window of
  // another platform).
  void start(id ns_window) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    // Gives the headless window its NSWindow at creation, before the positioner is told that the
    // window is ready.
    backend->on_window_created = [ns_window](shell::headless::HeadlessWindow &window) {
      window.native_window = ns_window;
    };
    // The builder takes ownership of the backend; this plain pointer is kept for pumping and for
    // finding the page.
    backend_ = backend.get();
    shell::Builder builder(std::move(backend));
    builder.plugin(shell::plugins::make_core_plugin()).plugin(init()).worker_threads(1);
    auto built = builder.build(app_definition::build());
    // A failed assertion here leaves `start` but not the test that called it.
    ASSERT_TRUE(built) << built.error().message;
    application_ = std::move(built.value());
    application_->launch();
    backend_->pump();
    // Looked up after the first pump, once the window and its page exist.
    page = backend_->webview("main");
    int id = 1;
    // The page subscribes to all four full-screen events, with request ids 1 to 4, so that they
    // are delivered to it.
    for (auto event : {will_enter_event, did_enter_event, will_exit_event, did_exit_event})
      page->post_message(
          json{{"id", id++}, {"op", "event:listen"}, {"args", {{"event", event}}}}.dump());
    backend_->pump();
    // Everything delivered while starting is skipped, so the journal begins with what the test
    // itself causes.
    events_seen = page->delivered.size();
  }

  shell::headless::HeadlessBackend *backend_ = nullptr;
  std::unique_ptr<shell::Application> application_;
};

TEST(ClassName, SuffixRules) {
  struct Case {
    const char *name;
    std::vector<std::uint32_t> words;
    std::string expected;
  };
  // Puts a chosen value in the top six bits and, by default, ones in the other 26, which shows
  // that the low bits do not affect the character.
  auto word = [](std::uint32_t top6, std::uint32_t low = 0x3FFFFFF) { return (top6 << 26) | low; };
  // The first case takes both ends of each range in the alphabet: 0 and 25 give 'A' and 'Z', 26
  // and 51 give 'a' and 'z', 52 and 61 give '0' and '9'.
  const Case cases[] = {
      {"the top six bits pick the character",
       {word(0, 0), word(25), word(26), word(51), word(52), word(61)},
       "AZaz09"},
      {"62 and 63 are dropped", {word(62), word(63), word(1), word(63), word(2)}, "BC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The case's words, then 'A's to fill the twenty characters.
    std::size_t next = 0;
    // A word of 0 gives 'A'. In the second case 1 and 2 give "BC" and eighteen 'A's follow, so a
    // dropped word costs no place in the suffix.
    const std::string suffix =
        random_suffix([&] { return next < c.words.size() ? c.words[next++] : 0u; });
    EXPECT_EQ(suffix.size(), 20u);
    EXPECT_EQ(suffix, c.expected + std::string(20 - c.expected.size(), 'A'));
  }
  EXPECT_EQ(delegate_class_name("main", "ABCDEFGHIJKLMNOPQRST"),
            "windowDelegate_main_ABCDEFGHIJKLMNOPQRST");
}

TEST_F(PositionerTest, DeclaresTheDelegateClassAsTheRunTimeRecordsIt) {
  id ns_window = make_window({{0, 0}, {800, 600}});
  id previous = new_recorder();
  // Set before the start, so that setup finds the recorder and keeps it as the previous delegate.
  send(ns_window, sel_registerName("setDelegate:"), previous);
  start(ns_window);

  id delegate = delegate_of(ns_window);
  ASSERT_NE(delegate, previous);
  Class cls = object_getClass(delegate);
  const std::string name = class_getName(cls);
  // "windowDelegate_main_" has 20 characters and the suffix another 20.
  EXPECT_EQ(name.size(), 40u) << name;
  EXPECT_TRUE(name.starts_with("windowDelegate_main_")) << name;
  for (char c : name.substr(20))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_STREQ(class_getName(class_getSuperclass(cls)), "NSObject");

  unsigned count = 0;
  // The run time hands out a copy of the list, which the caller has to free; the same goes for the
  // method list below.
  Ivar *ivars = class_copyIvarList(cls, &count);
  std::vector<std::tuple<std::string, std::string, std::ptrdiff_t>> seen;
  for (unsigned i = 0; i < count; ++i)
    seen.emplace_back(ivar_getName(ivars[i]), ivar_getTypeEncoding(ivars[i]),
                      ivar_getOffset(ivars[i]));
  std::free(ivars);
  // After NSObject's isa, four pointer-wide variables in their order.
  EXPECT_EQ(seen, (decltype(seen){{"window", "@", 8},
                                  {"app_box", "^v", 16},
                                  {"toolbar", "@", 24},
                                  {"super_delegate", "@", 32}}));
  // 8 bytes for the class pointer and four variables of 8 bytes each.
  EXPECT_EQ(class_getInstanceSize(cls), 40u);

  Method *methods = class_copyMethodList(cls, &count);
  std::vector<std::pair<std::string, std::string>> declared;
  // This run time lists a class's methods newest first.
  for (unsigned i = count; i-- > 0;)
    declared.emplace_back(sel_getName(method_getName(methods[i])),
                          method_getTypeEncoding(methods[i]));
  std::free(methods);
  // Spelled out instead of taken from `delegate_methods`, so that a change to the table's
  // selectors, encodings or order shows up here.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"windowShouldClose:", "c@:@"},
      {"windowWillClose:", "v@:@"},
      {"windowDidResize:", "v@:@"},
      {"windowDidMove:", "v@:@"},
      {"windowDidChangeBackingProperties:", "v@:@"},
      {"windowDidBecomeKey:", "v@:@"},
      {"windowDidResignKey:", "v@:@"},
      {"draggingEntered:", "c@:@"},
      {"prepareForDragOperation:", "c@:@"},
      {"performDragOperation:", "c@:@"},
      {"concludeDragOperation:", "v@:@"},
      {"draggingExited:", "v@:@"},
      {"window:willUseFullScreenPresentationOptions:", "Q@:@Q"},
      {"windowDidEnterFullScreen:", "v@:@"},
      {"windowWillEnterFullScreen:", "v@:@"},
      {"windowDidExitFullScreen:", "v@:@"},
      {"windowWillExitFullScreen:", "v@:@"},
      {"windowDidFailToEnterFullScreen:", "v@:@"},
      {"effectiveAppearanceDidChange:", "v@:@"},
      {"effectiveAppearanceDidChangedOnMainThread:", "v@:@"},
  };
  EXPECT_EQ(declared, expected);

  EXPECT_EQ(ivar_value<id>(delegate, "window"), ns_window);
  EXPECT_EQ(ivar_value<id>(delegate, "toolbar"), nil);
  EXPECT_EQ(ivar_value<id>(delegate, "super_delegate"), previous);
  // The window object lives on behind app_box.
  auto *box = ivar_value<std::shared_ptr<shell::Window> *>(delegate, "app_box");
  // Compares addresses: the box has to hold the very window the application knows as "main".
  EXPECT_EQ(box->get(), application_->handle().window("main").get());
  // The buttons were laid out when the window became ready.
  EXPECT_EQ(frame_of(standard_button(ns_window, close_button)).origin.x, button_inset);
}

// Both windows are labelled "main" and the first class stays registered after its application is
// gone, so the random suffix is what keeps the second name apart.
TEST_F(PositionerTest, EachWindowGetsAClassOfItsOwn) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    id ns_window = make_window({{0, 0}, {800, 600}});
    start(ns_window);
    names.push_back(class_getName(object_getClass(delegate_of(ns_window))));
    application_.reset();
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(names[1].starts_with("windowDelegate_main_"));
}

int delegate_classes() {
  // The first call, without a buffer, gives the number of classes; sixteen further slots leave
  // room for some registered between the two calls.
  std::vector<Class> classes(objc_getClassList(nullptr, 0) + 16);
  const int count = objc_getClassList(classes.data(), static_cast<int>(classes.size()));
  int found = 0;
  for (int i = 0; i < count; ++i)
    found += std::string_view(class_getName(classes[i])).starts_with("windowDelegate_");
  return found;
}

TEST_F(PositionerTest, AWindowWithoutAnNSWindowIsLeftAlone) {
  // Counted beforehand because classes from earlier tests stay registered in the process. The test
  // looks for no increase, not for zero.
  const int before = delegate_classes();
  start(nil);
  EXPECT_FALSE(application_->handle().window("main")->native_handle());
  EXPECT_EQ(delegate_classes(), before);
}

TEST_F(PositionerTest, ForwardsEveryMessageWithItsArgumentsAndAnswer) {
  id ns_window = make_window({{0, 0}, {800, 600}});
  send(ns_window, sel_registerName("setDelegate:"), new_recorder());
  start(ns_window);
  id delegate = delegate_of(ns_window);
  // Serves merely as an object with an address of its own, so that the argument cannot be mistaken
  // for the delegate's window.
  id argument = make_window({{0, 0}, {10, 10}}, {.titled = false});
  const auto arg = reinterpret_cast<std::uintptr_t>(argument);

  for (const auto &method : delegate_methods()) {
    SCOPED_TRACE(method.selector);
    received.clear();
    SEL selector = sel_registerName(method.selector);
    // The call has to use the method's real return type and number of arguments, so the encoding's
    // first letter picks the form.
    switch (method.types[0]) {
    case 'c':
      // Both answers are tried, since a delegate that returned a constant would pass with one of
      // them.
      for (signed char answer : {0, 1}) {
        bool_answer = answer;
        EXPECT_EQ(send<signed char>(delegate, selector, argument), answer);
      }
      EXPECT_EQ(received.size(), 2u);
      break;
    case 'Q':
      // The answer 0x4242 differs from the proposed 0x1234, so returning the proposal in place of
      // the previous delegate's answer would be noticed.
      options_answer = 0x4242;
      EXPECT_EQ(send<NSUInteger>(delegate, selector, argument, NSUInteger{0x1234}), 0x4242u);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].second, (std::vector<std::uintptr_t>{arg, 0x1234}));
      break;
    default:
      send(delegate, selector, argument);
      EXPECT_EQ(received.size(), 1u);
    }
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].first, method.selector);
    EXPECT_EQ(received[0].second[0], arg);
  }

  // A delegate message outside the twenty is not answered, so the window sends it to nobody.
  EXPECT_FALSE(class_respondsToSelector(object_getClass(delegate),
                                        sel_registerName("windowWillMiniaturize:")));
}

// No delegate is set before the start, so `super_delegate` is nil and each forward is a message to
// nil, which yields 0. The proposed options, 7, are therefore not what comes back.
TEST_F(PositionerTest, WithoutAPreviousDelegateForwardsGiveZero) {
  id ns_window = make_window({{0, 0}, {800, 600}});
  start(ns_window);
  id delegate = delegate_of(ns_window);
  ASSERT_NE(delegate, nil);
  EXPECT_EQ(ivar_value<id>(delegate, "super_delegate"), nil);
  for (const char *selector : {"windowShouldClose:", "draggingEntered:", "prepareForDragOperation:",
                               "performDragOperation:"})
    EXPECT_EQ(send<signed char>(delegate, sel_registerName(selector), ns_window), 0) << selector;
  EXPECT_EQ(send<NSUInteger>(delegate,
                             sel_registerName("window:willUseFullScreenPresentationOptions:"),
                             ns_window, NSUInteger{7}),
            0u);
  // Resizes still lay the buttons out, and full screen is still announced.
  set_window_frame(ns_window, {{0, 0}, {800, 300}});
  // The container is 35 points tall, the close button's 16 plus 19, so in a window of 300 it
  // starts at 265.
  EXPECT_EQ(frame_of(superview_of(superview_of(standard_button(ns_window, close_button)))).origin.y,
            265);
  toggle_full_screen(ns_window);
  // With no recorder to call `note`, the events have to be fetched by hand.
  take_events();
  EXPECT_EQ(journal, (std::vector<std::string>{"event will-enter-fullscreen",
                                               "event did-enter-fullscreen"}));
}

TEST_F(PositionerTest, FullScreenEventsComeInOrderBeforeThePreviousDelegateHears) {
  struct Case {
    const char *name;
    bool can_enter;
    int toggles;
    std::vector<std::string> expected;
  };
  // A successful change moves and resizes the window between its "will" and "did" messages. A
  // failed entry produces no second event, because that message is merely forwarded.
  const Case cases[] = {
      {"entering",
       true,
       1,
       {"event will-enter-fullscreen", "windowWillEnterFullScreen:", "windowDidMove:",
        "windowDidResize:", "event did-enter-fullscreen", "windowDidEnterFullScreen:"}},
      {"a failed entry",
       false,
       1,
       {"event will-enter-fullscreen",
        "windowWillEnterFullScreen:", "windowDidFailToEnterFullScreen:"}},
      {"entering and leaving",
       true,
       2,
       {"event will-enter-fullscreen", "windowWillEnterFullScreen:", "windowDidMove:",
        "windowDidResize:", "event did-enter-fullscreen", "windowDidEnterFullScreen:",
        "event will-exit-fullscreen", "windowWillExitFullScreen:", "windowDidMove:",
        "windowDidResize:", "event did-exit-fullscreen", "windowDidExitFullScreen:"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs this once for the whole test, so it is called again to clear the journal and
    // the event count for each case.
    SetUp();
    id ns_window = make_window({{100, 100}, {800, 600}}, {.can_enter_full_screen = c.can_enter});
    send(ns_window, sel_registerName("setDelegate:"), new_recorder());
    start(ns_window);
    for (int i = 0; i < c.toggles; ++i)
      toggle_full_screen(ns_window);
    // Fetches events that arrived after the last recorded message.
    take_events();
    EXPECT_EQ(journal, c.expected);
    // Ends this case's application before the next one is started.
    application_.reset();
  }
}

TEST_F(PositionerTest, ButtonsAreLaidOutBeforeThePreviousDelegateHearsOfAResize) {
  id ns_window = make_window({{100, 100}, {800, 600}});
  send(ns_window, sel_registerName("setDelegate:"), new_recorder());
  start(ns_window);
  // Set after the start, so frames are stored just for the changes made below.
  watched_window = ns_window;

  set_window_frame(ns_window, {{100, 100}, {800, 400}});
  toggle_full_screen(ns_window); // to the 1440 x 900 screen
  toggle_full_screen(ns_window); // back to 800 x 400
  std::vector<std::pair<std::string, double>> tops;
  // Keeps the two messages before which the positioner lays out again. The y axis points up, so
  // origin plus height is the container's top edge.
  for (std::size_t i = 0; i < received.size(); ++i)
    if (received[i].first == "windowDidResize:" || received[i].first == "windowDidExitFullScreen:")
      tops.emplace_back(received[i].first,
                        container_when_told[i].origin.y + container_when_told[i].size.height);
  // Each top equals the window's height at that moment: after the first resize the container
  // starts at 365 and is 35 tall, which gives 400. The last entry is the layout done on leaving
  // full screen.
  EXPECT_EQ(tops, (std::vector<std::pair<std::string, double>>{{"windowDidResize:", 400},
                                                               {"windowDidResize:", 900},
                                                               {"windowDidResize:", 400},
                                                               {"windowDidExitFullScreen:", 400}}));
}

TEST_F(PositionerTest, ThePreviousDelegateStillDecidesWhetherTheWindowCloses) {
  // An answer of 0 must keep the window visible and 1 must let it close, which shows that the
  // positioner does not decide by itself.
  for (signed char answer : {0, 1}) {
    id ns_window = make_window({{0, 0}, {800, 600}});
    send(ns_window, sel_registerName("setDelegate:"), new_recorder());
    start(ns_window);
    bool_answer = answer;
    perform_close(ns_window);
    EXPECT_EQ(is_visible(ns_window), answer == 0) << int(answer);
    application_.reset();
  }
}

TEST_F(PositionerTest, AFailedEmitIsReportedAndTheMessageStillForwarded) {
  id ns_window = make_window({{0, 0}, {800, 600}});
  send(ns_window, sel_registerName("setDelegate:"), new_recorder());
  start(ns_window);
  id delegate = delegate_of(ns_window);
  // Cleared before the application goes, because the recorder's `note` would otherwise look for
  // events in a page that no longer exists.
  page = nullptr;
  application_.reset(); // the application is gone: the window object can emit nothing
  // Drops anything recorded up to here, so the count below covers just the message sent next.
  received.clear();
  testing::internal::CaptureStderr();
  // Sent straight to the delegate. Its box still owns the window object, so the emit can fail in
  // an orderly way instead of reaching a destroyed window.
  send(delegate, sel_registerName("windowWillEnterFullScreen:"), ns_window);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to emit event"), std::string::npos) << err;
  // Forwarded exactly once, although the emit before it failed.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, "windowWillEnterFullScreen:");
}

} // namespace
} // namespace pelmora::traffic_light_positioner
