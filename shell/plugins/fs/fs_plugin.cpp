// Reading the application's own files for the page: existence, metadata, folder listings and whole
// files, each inside the file-system scope (in this application, the folder holding the executable
// and everything below it). A path is made canonical before the check and the canonical path is
// what gets read, so neither ".." nor a symbolic link leads out of the scope.

#include "shell/plugins.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <glib.h>

#include "args.hpp"
#include "shell/capabilities.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::string error_text(const std::string &what, const fs::path &path, const std::error_code &ec) {
  return what + " " + path.string() + ": " + ec.message();
}

class FsPlugin final : public Plugin {
public:
  explicit FsPlugin(fs::path resource_dir) : Plugin("fs") {
    std::error_code ec;
    auto canonical = fs::canonical(resource_dir, ec);
    resource_ = ec ? std::string() : canonical.string();

    on_path("fs:exists", true, [](const fs::path &path, Responder &r) {
      std::error_code ec;
      r.ok(fs::exists(path, ec) && !ec);
    });
    for (const bool follow : {true, false})
      on_path(follow ? "fs:stat" : "fs:lstat", follow,
              [follow](const fs::path &path, Responder &r) { r.reply(stat_json(path, follow)); });
    on_path("fs:read-dir", true, [](const fs::path &dir, Responder &r) {
      std::error_code ec;
      json entries = json::array();
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto &entry = *it;
        std::error_code ignored;
        entries.push_back({{"name", entry.path().filename().string()},
                           {"isDirectory", entry.is_directory(ignored)},
                           {"isFile", entry.is_regular_file(ignored)},
                           {"isSymlink", entry.is_symlink(ignored)}});
      }
      if (ec)
        return r.err(error_text("failed to read directory", dir, ec));
      std::sort(entries.begin(), entries.end(),
                [](const json &a, const json &b) { return a["name"] < b["name"]; });
      r.ok(std::move(entries));
    });
    on_file("fs:read-file", [](const fs::path &, std::string bytes, Responder &r) {
      json out = json::array();
      for (unsigned char byte : bytes)
        out.push_back(byte);
      r.ok(std::move(out));
    });
    on_file("fs:read-text-file", [](const fs::path &path, std::string text, Responder &r) {
      // The reply is JSON text: bytes that are no UTF-8 could not be carried.
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return r.err("failed to read " + path.string() + ": the file is not UTF-8 text");
      r.ok(std::move(text));
    });
  }

private:
  // The page's path, absolute, made canonical (the last component only through its parent when
  // `follow` is false), and admitted by the scope.
  Result<fs::path> checked_path(const Call &c, bool follow = true) const {
    const auto read = string_arg(c.args, "path");
    if (!read)
      return read.error();
    const fs::path given(*read);
    if (!given.is_absolute())
      return invalid_arg("path", "an absolute path");
    std::error_code ec;
    fs::path path;
    const auto normal = given.lexically_normal();
    if (follow || !normal.has_filename())
      path = fs::weakly_canonical(normal, ec);
    else
      path = fs::weakly_canonical(normal.parent_path(), ec) / normal.filename();
    if (ec)
      return Error{error_text("failed to resolve", given, ec)};
    const auto &grants = c.app.definition().grants;
    if (!grants)
      return Error{"forbidden path: " + path.string()};
    if (auto refused = check_path_scope(*grants, c.grants, "fs", path.string(), resource_))
      return Error{*refused};
    return path;
  }

  static Result<json> stat_json(const fs::path &path, bool follow) {
    std::error_code ec;
    const auto status = follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
      return Error{
          error_text("failed to get information about", path,
                     ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory))};
    json size = nullptr;
    if (fs::is_regular_file(status))
      if (auto bytes = fs::file_size(path, ec); !ec)
        size = bytes;
    json mtime = nullptr;
    if (auto time = fs::last_write_time(path, ec); !ec) {
      const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
      mtime = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }
    return json{{"isFile", fs::is_regular_file(status)},
                {"isDirectory", fs::is_directory(status)},
                {"isSymlink", fs::is_symlink(status)},
                {"size", size},
                {"mtime", mtime}};
  }

  static Result<std::string> read_whole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(path, ec))
      return Error{"failed to open file " + path.string()};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
      return Error{"failed to read file " + path.string()};
    return bytes;
  }

  // A command, on the worker pool, on the path the call names once the scope admits it.
  template <class F> void on_path(std::string op, bool follow, F operation) {
    add_command(
        std::move(op),
        [this, follow, operation](const Call &c, Responder r) {
          const auto path = checked_path(c, follow);
          if (!path)
            return r.err(path.error().message);
          operation(path.value(), r);
        },
        true);
  }

  // A command on the whole contents of the file the call names.
  template <class F> void on_file(std::string op, F operation) {
    on_path(std::move(op), true, [operation](const fs::path &path, Responder &r) {
      auto bytes = read_whole(path);
      if (!bytes)
        return r.err(bytes.error().message);
      operation(path, std::move(bytes).value(), r);
    });
  }

  std::string resource_;
};

} // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return make_fs_plugin(executable_dir()); }
std::unique_ptr<Plugin> make_fs_plugin(const std::filesystem::path &resource_dir) {
  return std::make_unique<FsPlugin>(resource_dir);
}

} // namespace shell::plugins
