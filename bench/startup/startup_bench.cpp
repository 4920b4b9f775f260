// Measures the time from exec to the first render line ("render <address> <title>") of two
// programs, run in turns, each in a fresh home directory, and prints both medians and their ratio.
// Both must show the page, known by its title: anything else (an error page, no page at all) ends
// the benchmark with status 1 and says what was shown.
//
// Usage: startup_bench <runs> <page title> <application> -- <floor program and its arguments>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double ms;
  std::string address;
  std::string title;
};

// A home with its own XDG directories, removed when the run ends.
struct TempHome {
  fs::path root;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "startup-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = pattern;
    for (const char *dir : {".config", ".local/share", ".cache", "run"})
      fs::create_directories(root / dir);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Ends the program and the helper processes it started, which share its process group.
void end_child(pid_t pid) {
  kill(-pid, SIGTERM);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
    gone = reaped == pid || (reaped < 0 && errno == ECHILD); // already reaped by the caller
    if (!gone)
      usleep(10000);
  }
  if (!gone) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Let the helpers finish leaving before their home directory goes.
  for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i)
    usleep(10000);
}

// A sample, or what the program did instead of showing a page.
std::variant<Sample, std::string> measure(const std::vector<std::string> &command) {
  TempHome home;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::vector<char *> argv;
  for (const auto &arg : command)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    // The programs' own chatter (graphics drivers, WebKit) is not part of the figures.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0)
      dup2(quiet, STDERR_FILENO);
    const std::string r = home.root.string();
    setenv("HOME", r.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (r + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (r + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
    execv(argv[0], argv.data());
    std::perror("exec");
    _exit(127);
  }
  close(out[1]);

  std::string buffer;
  std::optional<Sample> sample;
  bool closed = false;
  const auto deadline = started + std::chrono::seconds(60);
  while (!sample && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    char chunk[4096];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) {
      closed = true; // the program ended, or at least closed its output
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t line_end;
    while (!sample && (line_end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, line_end);
      buffer.erase(0, line_end + 1);
      if (line.rfind("render ", 0) == 0) {
        const std::chrono::duration<double, std::milli> took = Clock::now() - started;
        const std::string shown = line.substr(7);
        const auto blank = shown.find(' ');
        sample = Sample{took.count(), shown.substr(0, blank),
                        blank == std::string::npos ? "" : shown.substr(blank + 1)};
      }
    }
  }
  close(out[0]);
  end_child(pid); // its helper processes too
  if (sample)
    return *sample;
  return closed ? std::string("ended without showing a page")
                : std::string("showed no page within 60 s");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr,
                 "usage: %s <runs> <page title> <application> -- <floor program> [args...]\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string title = argv[2];
  const std::vector<std::string> app{argv[3]};
  const std::vector<std::string> floor(argv + 5, argv + argc);

  // The page, or the reason to stop: figures of anything else would mean nothing.
  auto page_of = [&](const std::vector<std::string> &command) -> Sample {
    auto result = measure(command);
    if (auto *failure = std::get_if<std::string>(&result)) {
      std::fprintf(stderr, "%s %s\n", command[0].c_str(), failure->c_str());
      std::exit(1);
    }
    auto &sample = std::get<Sample>(result);
    if (sample.title != title) {
      std::fprintf(stderr, "%s showed \"%s\" at %s, not the page \"%s\"\n", command[0].c_str(),
                   sample.title.c_str(), sample.address.c_str(), title.c_str());
      std::exit(1);
    }
    return sample;
  };

  // One run of each first, not counted: it fills the disk cache for both alike.
  page_of(app);
  page_of(floor);

  std::vector<double> app_ms, floor_ms;
  std::string app_address, floor_address;
  for (int i = 0; i < runs; ++i) {
    for (bool is_app : {true, false}) {
      const Sample sample = page_of(is_app ? app : floor);
      (is_app ? app_ms : floor_ms).push_back(sample.ms);
      (is_app ? app_address : floor_address) = sample.address;
    }
  }
  const double a = median(app_ms), f = median(floor_ms);
  std::printf("start-up to first render, median of %d runs\n", runs);
  std::printf("  application  %8.1f ms  (%s)\n", a, app_address.c_str());
  std::printf("  floor        %8.1f ms  (%s)\n", f, floor_address.c_str());
  std::printf("  ratio        %8.2f  (goal: 1.20 or less)\n", a / f);
  return 0;
}
