/*
 * Joins the pieces of a reply in an anonymous memory file and seals it, so that it can be passed
 * to another process as a descriptor.
 */
#include "held_reply.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace shell::gtk {

int reply_memory_file(std::initializer_list<std::string_view> pieces) {
  const int fd = memfd_create("shell-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return -1;
  std::size_t length = 0;
  for (auto piece : pieces)
    length += piece.size();
  bool written = ftruncate(fd, static_cast<off_t>(length)) == 0;
  off_t at = 0;
  for (auto piece : pieces) {
    std::size_t done = 0;
    while (written && done < piece.size()) {
      // Writing at an explicit offset leaves the descriptor's own position at 0. With pieces of 3
      // and 5 bytes, the second starts at 3.
      const ssize_t n = pwrite(fd, piece.data() + done, piece.size() - done, at);
      if (n < 0 && errno == EINTR)
        continue;
      // Zero bytes written counts as failure too, or the loop might never end.
      if (n <= 0) {
        written = false;
        break;
      }
      done += static_cast<std::size_t>(n);
      at += n;
    }
  }
  // The reader maps what it is given: sealed, the file can no longer change under it.
  if (!written ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace shell::gtk
