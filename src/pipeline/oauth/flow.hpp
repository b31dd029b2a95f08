#pragma once
// One interactive sign-in (RFC 8252: authorization code, PKCE S256, loopback redirect): a
// listener on 127.0.0.1 with a port the system picks and on [::1] with the same port (the
// redirect's "localhost" may be either), the provider's page opened in the default browser,
// the browser's connections served until a request to the redirect path carries this run's
// state (other paths get 404, requests without the state the failure page, idle connections
// time out alone), that request answered and its values checked, then the code exchanged at
// the token endpoint. Every error is an `OAuth` error; every exit closes the connections and
// the listeners. Keeps nothing and shares nothing: runs may overlap.

#include <chrono>

#include "errors.hpp"
#include "pipeline/oauth/provider.hpp"
#include "pipeline/oauth/token_client.hpp"

namespace pipeline::oauth {

struct FlowLimits {
    std::chrono::milliseconds callback { std::chrono::minutes(5) }; // for the browser's redirect request
    std::chrono::milliseconds request { std::chrono::seconds(30) }; // for one connection's request head
    std::chrono::milliseconds launcher { std::chrono::seconds(15) }; // for xdg-open to return
};

// Blocks the calling thread for as long as the user takes in the browser (at most the limits).
// The browser is told "Authentication Successful" only when the callback carries the state of
// this run, names no error and has a code; otherwise it gets the failure page. When the wait
// runs out after requests without the state, the last one's failure is reported ("State
// mismatch ...", or why it could not be read), else "OAuth callback timed out (5 minutes)".
app::Result<OAuthTokens> start_oauth_flow(OAuthConfig const& config, ProviderEndpoints const& endpoints,
    FlowLimits const& limits = {});

}
