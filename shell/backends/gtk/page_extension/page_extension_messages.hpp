#pragma once
// What the native side and the page extension say to each other.

namespace shell::gtk {

// Sent by the extension when a page of its process is made: that view's large replies may go
// as memory files.
inline constexpr char page_extension_message[] = "shell.page-extension";
// A reply as a memory file, to the page: parameters "(t)" (the ticket), and the file.
inline constexpr char held_reply_message[] = "shell.held-reply";
// The page's receiver of such replies, `(ticket, text)`, which the bootstrap defines.
inline constexpr char held_reply_receiver[] = "__shell_held";

} // namespace shell::gtk
