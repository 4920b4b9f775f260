#include "navigation_policy.hpp"

namespace shell::gtk {

bool refuse_navigation(const PageOrigins &origins, WebKitPolicyDecision *decision,
                       WebKitPolicyDecisionType type) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    // Pages open no windows of their own; links that leave go to the system's browser through
    // the page's own scripts.
    webkit_policy_decision_ignore(decision);
    return true;
  case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
    // Navigation actions do not say which frame they target, so the main frame is held to our
    // origins here, before anything of the answer is shown. Frames are left to the policy header.
    auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
      return false;
    WebKitURIRequest *request = webkit_response_policy_decision_get_request(response);
    WebKitURIResponse *answer = webkit_response_policy_decision_get_response(response);
    const char *requested = request ? webkit_uri_request_get_uri(request) : nullptr;
    const char *answered = answer ? webkit_uri_response_get_uri(answer) : nullptr;
    const bool own =
        requested && origins.is_own(requested) && (!answered || origins.is_own(answered));
    if (!own) {
      webkit_policy_decision_ignore(decision);
      return true;
    }
    return false;
  }
  default:
    return false;
  }
}

} // namespace shell::gtk
