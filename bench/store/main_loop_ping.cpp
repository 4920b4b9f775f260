// How long a program's GTK main loop goes without turning: pings the program's window as a window
// manager does (_NET_WM_PING, answered by the toolkit on the main loop) one after another and keeps
// the longest wait for an answer.
//
// Usage: main-loop-ping <pid>. Finds the window that process put up, then takes commands on
// standard input, one per line: "start" forgets the longest wait; "stop" prints "<longest ms>
// <answers>" for the time since "start", a ping still unanswered counted as a wait so far. Exits
// at the end of its input. Fails loudly when there is no such window or it never answers.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "main-loop-ping: %s\n", what.c_str());
  std::exit(1);
}

std::optional<long> window_pid(Display *display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<long> pid;
  if (type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<long *>(data);
  XFree(data);
  return pid;
}

bool answers_pings(Display *display, Window window, Atom ping) {
  Atom *protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &protocols, &count))
    return false;
  const bool found = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return found;
}

// The first window under `parent`, depth first, that `pid` put up and that answers pings.
std::optional<Window> find_window(Display *display, Window parent, long pid, Atom pid_atom,
                                  Atom ping) {
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count))
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (window_pid(display, children[i], pid_atom) == pid &&
        answers_pings(display, children[i], ping))
      found = children[i];
    else
      found = find_window(display, children[i], pid, pid_atom, ping);
  }
  if (children)
    XFree(children);
  return found;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    fail("usage: main-loop-ping <pid>");
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    fail("cannot open the display");
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto window = find_window(display, root, pid, pid_atom, ping);
  if (!window)
    fail("process " + std::to_string(pid) + " has no window that answers pings");
  // The answer goes to the root window, to whoever listens for its children's changes.
  XSelectInput(display, root, SubstructureNotifyMask);

  long serial = 0;
  bool waiting = false; // for the answer to the ping sent at `sent`
  steady::time_point sent;
  double longest = 0;
  long answers = 0;
  auto send = [&] {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = ++serial; // stands where a timestamp goes; it comes back as it was
    event.xclient.data.l[2] = static_cast<long>(*window);
    XSendEvent(display, *window, False, NoEventMask, &event);
    XFlush(display);
    sent = steady::now();
    waiting = true;
  };
  auto waited_ms = [&] {
    return std::chrono::duration<double, std::milli>(steady::now() - sent).count();
  };

  // One ping at a time, the next a millisecond after the last answer, so the program is not kept
  // busy answering.
  steady::time_point due = steady::now();
  std::string input;
  const int x_fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (!waiting || event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping || event.xclient.data.l[1] != serial)
        continue;
      longest = std::max(longest, waited_ms());
      ++answers;
      waiting = false;
      due = steady::now() + std::chrono::milliseconds(1);
    }
    if (!waiting && steady::now() >= due)
      send();
    if (waiting && waited_ms() > 10000)
      fail("the window has not answered a ping for 10 s");
    int timeout = 100;
    if (!waiting)
      timeout = static_cast<int>(std::clamp<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(due - steady::now()).count(), 0,
          100));
    // Events Xlib has read already wait in its queue, where polling the connection cannot see them.
    if (XEventsQueued(display, QueuedAlready) > 0)
      timeout = 0;
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0)
      fail("poll failed");
    if (!(fds[1].revents & (POLLIN | POLLHUP)))
      continue;
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0)
      return 0;
    input.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      const std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      if (line == "start") {
        longest = 0;
        answers = 0;
      } else if (line == "stop") {
        std::printf("%.1f %ld\n", std::max(longest, waiting ? waited_ms() : 0.0), answers);
        std::fflush(stdout);
      } else {
        fail("unknown command " + line);
      }
    }
  }
}
