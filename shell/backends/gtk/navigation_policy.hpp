#pragma once
// What a web view may navigate to: its main frame shows only our own origins, and pages open no
// windows of their own.
//
// Main thread only: WebKit asks from its "decide-policy" signal. The origins are the shell's one
// origin rule (`PageOrigins`), the same one that decides which pages may call the shell, so a page
// that is shown is always one that is trusted, and the other way round.

#include <webkit2/webkit2.h>

#include "shell/origins.hpp"

namespace shell::gtk {

// Decides `decision` when it is refused: ignores it and returns true, the signal's "handled".
// Returns false, leaving it untouched, for WebKit to go on with as it would by default.
bool refuse_navigation(const PageOrigins &origins, WebKitPolicyDecision *decision,
                       WebKitPolicyDecisionType type);

} // namespace shell::gtk
