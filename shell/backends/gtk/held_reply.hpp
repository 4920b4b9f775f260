#pragma once
// Large replies to the page go to its process as sealed memory files (see page_extension/).

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace shell::gtk {

// Replies of this size and more take that way when the view's page extension is there.
inline constexpr std::size_t held_reply_size = 64 * 1024;

// The response to a call whose reply went as a memory file: its body is the ticket.
inline constexpr char held_reply_type[] = "application/x-shell-held";

// A sealed memory file holding the pieces one after another, or -1 when none can be made (the
// reply then goes the plain way). The caller owns the file.
int reply_memory_file(std::initializer_list<std::string_view> pieces);

} // namespace shell::gtk
