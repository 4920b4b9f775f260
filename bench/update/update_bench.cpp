// The updater on a 100 MB package over loopback HTTPS: time from the check to the installed
// bundle, the peak resident memory of the process doing it (against the package's size), and
// the signature check of both algorithms against `minisign -V` on the same file.
//
// Usage: update_bench [megabytes]
// The update runs in a child process of its own (this program again, with --client), so that its
// peak memory is its own and not the server's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "release_fixture.hpp"
#include "tls_fixture.hpp"
#include "updater/download.hpp"
#include "updater/error.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace {

using namespace pelmora::updater;
using namespace pelmora::updater::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *identifier = "com.example.pelmora";

// The steady clock does not jump when the system time is set, so a clock adjustment during a run
// cannot distort a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the calling process with status 1. In the client process the parent sees that status
// through wait4 and fails in turn, so a broken update never yields figures.
[[noreturn]] void fail(const std::string &why) {
  std::fprintf(stderr, "update_bench: %s\n", why.c_str());
  std::exit(1);
}

// --client URL CA PUBKEY BUNDLE: check and install, print the seconds it took.
int client(char **argv) {
  // argv[1] is "--client", so the values start at argv[2], in the order in which main's execl
  // passes them; main has already checked that argc is 6.
  ConfiguredUpdater u;
  u.endpoints = {argv[2]};
  u.transport.ca_file = argv[3];
  u.transport.user_agent = "pelmora-updater/bench";
  u.pubkey = argv[4];
  u.install_location = argv[5];
  // Lower than the 0.7.0 that the manifest offers, and equal to the version main puts in the
  // installed bundle; at 0.7.0 or above there would be no update to measure.
  u.current_version = parse_release_version("0.6.2").value();
  u.target = "linux";
  u.arch = "x86_64";
  // 2147483648 bytes (2 GiB). The ull suffix makes the shift 64 bits wide, as 1 << 31 does not fit
  // a positive int. A megabytes argument of 2048 already builds a package above this limit.
  u.max_package_bytes = 1ull << 31;
  InstallOptions install;
  install.identifier = identifier;
  // Started after the configuration is filled in, so the figure covers the check, the download and
  // the installation only.
  const auto start = Clock::now();
  try {
    auto record = check(u);
    if (!record)
      fail("the check found no update");
    // Counts the calls of the progress callback; the byte counts it is given are ignored.
    std::uint64_t chunks = 0;
    download_and_install(
        u, *record, install, [&](std::uint64_t, std::optional<std::uint64_t>) { ++chunks; }, [] {});
    // The parent reads this line back with "%lf %llu", so the two formats have to change together.
    std::printf("%.3f %llu\n", seconds_since(start), static_cast<unsigned long long>(chunks));
  } catch (const Error &e) {
    fail("the update failed: " + e.debug());
  }
  return 0;
}

// The time includes starting a shell and the tool and reading the package from disk, while
// time_ours is handed a package already in memory. Keep that in mind when reading the ratios.
double time_minisign(const fs::path &pub, const fs::path &file, const fs::path &sig) {
  const std::string command = "minisign -V -q -p '" + pub.string() + "' -m '" + file.string() +
                              "' -x '" + sig.string() + "'";
  const auto start = Clock::now();
  // Zero means that the shell ran and minisign accepted the file. A missing minisign gives a
  // nonzero status as well and ends here with the same message.
  if (std::system(command.c_str()) != 0)
    fail("minisign -V refused the signature");
  return seconds_since(start);
}

// verify_package reports a refusal by throwing, so returning normally is the success case. The
// signature is passed as base64 of the whole signature file, the same form the manifest carries.
double time_ours(const std::string &package, const std::string &pubkey, const std::string &sig) {
  const auto start = Clock::now();
  try {
    verify_package(package, pubkey, sig);
  } catch (const Error &e) {
    fail("our verification refused the signature: " + e.debug());
  }
  return seconds_since(start);
}

} // namespace

int main(int argc, char **argv) {
  // Six arguments are the program, "--client" and its four values. This comes before the size is
  // parsed, because std::stoul throws on text that is not a number.
  if (argc == 6 && std::string(argv[1]) == "--client")
    return client(argv);
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;

  TempDir dir;
  // Random bytes: gzip cannot shrink them, so the package is as large as its content.
  std::string content(megabytes << 20, '\0');
  // A fixed seed gives the same content in every run, so runs of the same size can be compared.
  std::mt19937_64 random(42);
  // Fills eight bytes per step. The size is a multiple of 2^20, so no tail of zeros is left over.
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t r = random();
    std::memcpy(content.data() + i, &r, 8);
  }
  // The texts here are checked again after the update: main compares the pelmora file with
  // "program 0.7.0\n" and the size of data.bin with the requested one.
  std::string package =
      make_archive({{Entry::file, "Pelmora/bundle.json",
                     std::string("{\"identifier\": \"") + identifier +
                         "\", \"version\": \"0.7.0\", \"executable\": \"pelmora\"}"},
                    {Entry::file, "Pelmora/pelmora", "program 0.7.0\n", 0755},
                    {Entry::file, "Pelmora/data.bin", content}});
  // The archive holds its own copy by now. clear alone keeps the capacity, so shrink_to_fit asks
  // for the memory back, 104857600 bytes at the default size.
  content.clear();
  content.shrink_to_fit();

  // One key signs both forms, so a single public key serves the update and all four verification
  // timings. The manifest uses the prehashed signature; the legacy one is only timed.
  const KeyPair key = KeyPair::make();
  const std::string prehashed = sign_file(key, package, true);
  const std::string legacy = sign_file(key, package, false);
  // These files are for the minisign tool; the server sends the package from memory.
  write_file(dir.path() / "key.pub", key.public_key_file());
  write_file(dir.path() / "package.tar.gz", package);
  write_file(dir.path() / "prehashed.minisig", prehashed);
  write_file(dir.path() / "legacy.minisig", legacy);

  const auto cert = shell::plugins::testing::make_test_certificate(dir.path());
  shell::plugins::testing::TlsServer server(cert);
  server.routes().Get("/package.tar.gz", [&](const httplib::Request &, httplib::Response &res) {
    // Each call writes at most 1 MiB (1048576 bytes) from the given offset, and httplib calls
    // again with the offset moved on until the full size is sent. A package of 2.5 MiB takes three
    // calls.
    res.set_content_provider(package.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink &sink) {
                               sink.write(package.data() + offset,
                                          std::min<size_t>(length, 1 << 20));
                               return true;
                             });
  });
  // The text contains the server's port, so it is written after the start. The route captures the
  // string by reference, and it is filled before the client that asks for it is forked.
  std::string manifest;
  server.routes().Get("/latest.json", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(manifest, "application/json");
  });
  server.start();
  const std::string base = "https://localhost:" + std::to_string(server.port());
  manifest = "{\"version\": \"0.7.0\", \"url\": \"" + base +
             "/package.tar.gz\", \"signature\": \"" + base64(prehashed) + "\"}";

  const fs::path bundle = dir.path() / "apps" / "Pelmora";
  make_bundle(bundle, identifier, "0.6.2");

  // The link names the running binary whatever argv[0] says, so the child executes this same
  // program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string out = (dir.path() / "client.out").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The redirected descriptor survives the exec, so the client's printf lands in client.out.
    // _Exit is used in the child because a normal exit would run the handlers and flush the stdio
    // buffers copied from the parent.
    if (!std::freopen(out.c_str(), "w", stdout))
      std::_Exit(1);
    const std::string pubkey = key.pubkey_setting();
    ::execl(self.c_str(), self.c_str(), "--client", (base + "/latest.json").c_str(),
            cert.cert.c_str(), pubkey.c_str(), bundle.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl failed; the nonzero status makes the parent's check below fail.
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child, from
  // which the peak memory is taken.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("the updating process failed");
  double install_seconds = 0;
  unsigned long long chunks = 0;
  if (std::FILE *f = std::fopen(out.c_str(), "r")) {
    if (std::fscanf(f, "%lf %llu", &install_seconds, &chunks) != 2)
      fail("the updating process printed no figures");
    std::fclose(f);
  }
  // Looks at the installed files themselves instead of relying on the client's exit status alone.
  if (read_file(bundle / "pelmora") != "program 0.7.0\n" ||
      fs::file_size(bundle / "data.bin") != megabytes << 20)
    fail("the bundle was not replaced by the package's content");

  // Linux gives ru_maxrss in KiB: 120000 becomes 122880000 bytes, printed as 122.9 MB.
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024;
  const double size = static_cast<double>(package.size());
  const std::string pubkey = key.pubkey_setting();
  const double ours_ed = time_ours(package, pubkey, base64(legacy));
  const double ours_ed_prehashed = time_ours(package, pubkey, base64(prehashed));
  const double tool_ed = time_minisign(dir.path() / "key.pub", dir.path() / "package.tar.gz",
                                       dir.path() / "legacy.minisig");
  const double tool_prehashed = time_minisign(dir.path() / "key.pub", dir.path() / "package.tar.gz",
                                              dir.path() / "prehashed.minisig");

  // MB means 10^6 bytes in the output but 2^20 in the argument, so the default of 100 prints as
  // about 104.9 MB.
  std::printf("package: %.1f MB (%zu bytes), %llu chunks over loopback HTTPS\n", size / 1e6,
              package.size(), chunks);
  std::printf("check -> update installed: %.3f s (%.1f MB/s)\n", install_seconds,
              size / 1e6 / install_seconds);
  std::printf("peak resident memory of the updating process: %.1f MB = %.2fx the package (goal "
              "under 1.30x)\n",
              peak / 1e6, peak / size);
  // A ratio above 1 means that our verification took longer than the tool.
  std::printf("verify, prehashed (ED): ours %.3f s, minisign -V %.3f s, ratio %.2f\n",
              ours_ed_prehashed, tool_prehashed, ours_ed_prehashed / tool_prehashed);
  std::printf("verify, legacy (Ed):    ours %.3f s, minisign -V %.3f s, ratio %.2f\n", ours_ed,
              tool_ed, ours_ed / tool_ed);
  return 0;
}
