// Paths for the page: the base directories the shell knows, and string operations on paths with
// the lexical rules of std::filesystem::path. Nothing here touches the file system except reading
// where the executable lives.

#include "shell/plugins.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <glib.h>

#include "args.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Treats a relative value as unset, so callers fall back or report the directory missing. An empty
// value fails the same test, because its first character is the terminator.
std::optional<fs::path> absolute_env(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || value[0] != '/')
    return std::nullopt;
  return fs::path(value);
}

// $XDG_STATE_HOME/<id>/logs, else ~/.local/state/<id>/logs.
std::optional<fs::path> log_directory(const std::string &identifier) {
  auto state = absolute_env("XDG_STATE_HOME");
  if (!state) {
    auto home = absolute_env("HOME");
    if (!home)
      return std::nullopt;
    state = *home / ".local/state";
  }
  return *state / identifier / "logs";
}

// GLib returns null when the directory is not configured and keeps ownership of the string, so it
// is copied into a path and not freed.
std::optional<fs::path> user_directory(GUserDirectory which) {
  const char *dir = g_get_user_special_dir(which);
  if (dir == nullptr)
    return std::nullopt;
  return fs::path(dir);
}

// A directory of a kind the system may lack.
Result<fs::path> found(const std::string &name, std::optional<fs::path> dir) {
  if (!dir)
    return Error{"the system names no `" + name + "` directory"};
  return *std::move(dir);
}

// Maps the page's directory names to paths. A known name the system cannot supply and a name that
// is not known give different errors. Nothing is created here.
Result<fs::path> base_directory(const Call &c, const std::string &name) {
  const auto &paths = c.app.paths();
  if (name == "appConfig")
    return paths.config;
  if (name == "appData")
    return paths.data;
  if (name == "appCache")
    return paths.cache;
  if (name == "appLog")
    return found(name, log_directory(c.app.definition().identifier));
  if (name == "home")
    return found(name, absolute_env("HOME"));
  if (name == "temp") {
    std::error_code ec;
    // The error_code overload reports a missing temporary directory through ec and does not throw
    // for it.
    auto dir = fs::temp_directory_path(ec);
    return found(name, ec ? std::nullopt : std::optional<fs::path>(dir));
  }
  if (name == "resource") {
    std::error_code ec;
    // On Linux this link names the running executable, so the result does not depend on the
    // working directory.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return found(name, ec ? std::nullopt : std::optional<fs::path>(exe.parent_path()));
  }
  static const std::pair<const char *, GUserDirectory> user_dirs[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},     {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},   {"picture", G_USER_DIRECTORY_PICTURES},
      {"audio", G_USER_DIRECTORY_MUSIC},         {"video", G_USER_DIRECTORY_VIDEOS},
      {"public", G_USER_DIRECTORY_PUBLIC_SHARE}, {"template", G_USER_DIRECTORY_TEMPLATES},
  };
  for (const auto &[known, which] : user_dirs)
    if (name == known)
      return found(name, user_directory(which));
  return Error{"unknown directory `" + name + "`"};
}

Result<fs::path> resolved_base(const Call &c) {
  const auto name = string_arg(c.args, "directory");
  if (!name)
    return name.error();
  return base_directory(c, *name);
}

// Normalising "a/../b/./c" gives "b/c". An empty path normalises to an empty string, which is
// returned as "." so the page still gets a usable path.
std::string normal(const fs::path &path) {
  auto text = path.lexically_normal().string();
  return text.empty() ? "." : text;
}

class PathPlugin final : public Plugin {
public:
  PathPlugin() : Plugin("path") {
    add_command("path:resolve-directory", [](const Call &c, Responder r) {
      auto base = resolved_base(c);
      if (!base)
        return r.err(base.error().message);
      r.ok(base->string());
    });
    add_command("path:resolve", [](const Call &c, Responder r) {
      const auto resolved = resolved_base(c);
      if (!resolved)
        return r.err(resolved.error().message);
      const auto &base = resolved.value();
      const auto path = string_arg(c.args, "path");
      if (!path)
        return r.err(path.error().message);
      const fs::path relative(*path);
      // The result stays inside the base: no absolute path, no ".." climbing out of it.
      if (relative.has_root_path())
        return r.err("path:resolve takes a path relative to the directory");
      // Normalising first leaves ".." only at the front of a relative path, so checking the first
      // component is enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is
      // refused.
      const auto inside = relative.lexically_normal();
      if (!inside.empty() && *inside.begin() == "..")
        return r.err("path:resolve refuses a path leading out of the directory");
      // Joining an empty path or "." to the base would leave a trailing slash after normalising,
      // so the base is answered directly.
      if (inside.empty() || inside == ".")
        return r.ok(normal(base));
      r.ok(normal(base / inside));
    });
    on_path("path:normalize",
            [](const Call &, const fs::path &path) -> Result<json> { return json(normal(path)); });
    add_command("path:join", [](const Call &c, Responder r) {
      const auto parts = value_arg(c.args, "paths");
      if (!parts)
        return r.err(parts.error().message);
      if (!(*parts)->is_array())
        return r.err(invalid_arg("paths", "a list of strings").message);
      fs::path joined;
      for (const auto &part : **parts) {
        if (!part.is_string())
          return r.err(invalid_arg("paths", "a list of strings").message);
        // An absolute part discards what came before it: "/a" then "/b" gives "/b". An empty list
        // ends as ".".
        joined /= part.get<std::string>();
      }
      r.ok(normal(joined));
    });
    // The path is not normalised: "/a/b" gives "/a", "/a/b/" gives "/a/b", and a bare "a" gives an
    // empty string.
    on_path("path:dirname", [](const Call &, const fs::path &path) -> Result<json> {
      return json(path.parent_path().string());
    });
    // Only the last extension counts, dot included: "x.tar.gz" gives ".gz", while ".profile" has
    // none.
    on_path("path:extname", [](const Call &, const fs::path &path) -> Result<json> {
      return json(path.extension().string());
    });
    on_path("path:basename", [](const Call &c, const fs::path &path) -> Result<json> {
      auto name = path.filename().string();
      const auto ext = string_arg_or(c.args, "ext", "");
      if (!ext)
        return ext.error();
      // The name must be longer than the suffix, so a file called ".txt" keeps its name when
      // ".txt" is to be removed. For "notes.txt" the 9 characters shrink by 4 to "notes".
      if (!ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
        name.resize(name.size() - ext->size());
      return json(name);
    });
    on_path("path:is-absolute", [](const Call &, const fs::path &path) -> Result<json> {
      return json(path.is_absolute());
    });
  }

private:
  // An operation on the text of the call's "path".
  template <class F> void on_path(std::string op, F operation) {
    // The operation runs only when "path" could be read, and its result or error becomes the
    // reply.
    add_command(std::move(op), [operation](const Call &c, Responder r) {
      const auto path = string_arg(c.args, "path");
      if (!path)
        return r.err(path.error().message);
      r.reply(operation(c, fs::path(*path)));
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

} // namespace shell::plugins
