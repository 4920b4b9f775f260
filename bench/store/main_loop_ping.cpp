// How long a program's GTK main loop goes without turning: pings the program's window as a window
// manager does (_NET_WM_PING, answered by the toolkit on the main loop) one after another and keeps
// the longest wait for an answer.
//
// Every ping goes through the X server, so a wait also counts the server's own delays. To tell
// them apart, a second connection asks the server alone for round trips all the while, and the
// longest of those that overlaps the longest wait is printed beside it. A wait also counts the
// time the program's main thread stood ready while the machine ran something else: the kernel's
// account of that thread (its time on a CPU, and its time ready but waiting for one) is read as
// each ping goes and as its answer comes, and printed for the longest wait.
//
// Usage: main-loop-ping <pid>. Finds the window that process put up, then takes commands on
// standard input, one per line: "start" forgets the longest wait; "stop" prints "<longest ms>
// <answers> <server ms> <ran ms> <ready ms>" for the time since "start", a ping still unanswered
// counted as a wait so far: the server's longest round trip during that wait, and how long the
// main thread ran and stood ready in it (to a scheduler tick). Exits at the end of its input. Fails
// loudly when there is no such window, it never answers, or the kernel keeps no such account.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The X server's own round trips, one after another on a connection of their own; those over a
// millisecond are kept with when they ran.
class ServerRoundTrips {
public:
  ServerRoundTrips() : display_(XOpenDisplay(nullptr)) {
    if (!display_)
      fail("cannot open a second connection to the display");
    thread_ = std::thread([this] { run(); });
  }
  ~ServerRoundTrips() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }

  // The longest round trip that overlaps [from, to], in ms.
  double longest_during(steady::time_point from, steady::time_point to) {
    std::lock_guard lock(mutex_);
    double longest = 0;
    for (const auto &trip : slow_)
      if (trip.start <= to && trip.end >= from)
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(trip.end - trip.start).count());
    return longest;
  }

  void forget_before(steady::time_point when) {
    std::lock_guard lock(mutex_);
    std::erase_if(slow_, [&](const Trip &trip) { return trip.end < when; });
    trips_ = 0;
  }

  // Round trips since the last forget_before.
  long trips() {
    std::lock_guard lock(mutex_);
    return trips_;
  }

private:
  struct Trip {
    steady::time_point start, end;
  };

  void run() {
    while (!stop_) {
      const auto start = steady::now();
      XSync(display_, False);
      const auto end = steady::now();
      {
        std::lock_guard lock(mutex_);
        ++trips_;
        if (end - start > std::chrono::milliseconds(1))
          slow_.push_back({start, end});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Display *display_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Trip> slow_;
  long trips_ = 0;
  std::thread thread_;
};

// The kernel's account of one thread: time on a CPU and time ready to run but waiting for one.
struct ThreadTimes {
  double ran_ms = 0, ready_ms = 0;
};

class ThreadAccount {
public:
  explicit ThreadAccount(long pid)
      : path_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat") {
    now();
  }

  ThreadTimes now() const {
    std::FILE *file = std::fopen(path_.c_str(), "r");
    unsigned long long ran = 0, ready = 0;
    const bool read = file && std::fscanf(file, "%llu %llu", &ran, &ready) == 2;
    if (file)
      std::fclose(file);
    if (!read)
      fail("cannot read " + path_);
    return {static_cast<double>(ran) / 1e6, static_cast<double>(ready) / 1e6};
  }

private:
  std::string path_;
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    fail("usage: main-loop-ping <pid>");
  const long pid = std::strtol(argv[1], nullptr, 10);
  XInitThreads();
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

  ServerRoundTrips server;
  const ThreadAccount main_thread(pid); // a process's main thread has the process's id
  ThreadTimes at_send, longest_times;   // the thread's account as the ping went; in the longest
  long serial = 0;
  bool waiting = false; // for the answer to the ping sent at `sent`
  steady::time_point sent;
  double longest = 0;
  steady::time_point longest_sent, longest_answered; // when the longest wait ran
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
    at_send = main_thread.now();
    waiting = true;
  };
  // Keeps the wait since `sent` as the longest.
  auto keep_longest = [&](double waited) {
    const ThreadTimes at_end = main_thread.now();
    longest = waited;
    longest_sent = sent;
    longest_answered = steady::now();
    longest_times = {at_end.ran_ms - at_send.ran_ms, at_end.ready_ms - at_send.ready_ms};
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
      if (const double waited = waited_ms(); waited > longest)
        keep_longest(waited);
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
        longest_times = {};
        answers = 0;
        server.forget_before(steady::now());
      } else if (line == "stop") {
        if (waiting && waited_ms() > longest)
          keep_longest(waited_ms());
        if (server.trips() == 0)
          fail("the X server answered no round trip on the second connection");
        std::printf("%.1f %ld %.1f %.1f %.1f\n", longest, answers,
                    server.longest_during(longest_sent, longest_answered), longest_times.ran_ms,
                    longest_times.ready_ms);
        std::fflush(stdout);
      } else {
        fail("unknown command " + line);
      }
    }
  }
}
