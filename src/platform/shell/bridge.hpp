#pragma once
// The invoke bridge between the page and the native side. The page calls
// window.__VESTRIEL__.invoke(name, args), which posts the text {"cmd":NAME,"args":ARGS} to the
// script-message handler "vestriel"; the native side answers every call exactly once with an
// envelope text, {"ok":true,"value":VALUE} or {"ok":false,"error":TEXT}, and the page script
// resolves with VALUE or rejects with the plain string TEXT. Envelopes are texts, not objects,
// so the key order of a reply survives the crossing.
//
// A long envelope (a whole mailbox is tens of megabytes) does not cross as a script value,
// which the webview copies, converts and serialises between its processes several times: the
// answer is then {"fetch":PATH}, and the page script reads the envelope itself from PATH on
// the shell's own scheme, streamed as UTF-8 bytes. Each such envelope is served once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace platform::shell {

struct InvokeResult {
    bool ok;
    std::string text; // ok: the value as JSON text; else the failure as a plain string
};

// Delivers one call's result to the page. Callable from any thread; the reply itself goes out
// on the GTK main thread. A responder dropped without being called rejects the call.
using InvokeResponder = std::move_only_function<void(InvokeResult)>;

// The backend's side of the bridge: every name without a colon arrives here, on the main
// thread; it must answer through `respond` (an unknown name too).
using CommandHandler = std::move_only_function<void(std::string_view name, json::Value arguments, InvokeResponder respond)>;

struct InvokeMessage {
    std::string name;
    json::Value arguments; // an object, or null when the page sent none
};

// Reads the text the page script posts; the complaint is the call's rejection.
json::Read<InvokeMessage> parse_invoke_message(std::string_view text);

std::string envelope(InvokeResult const& result);

// From this length on an envelope is fetched by the page instead of being handed over.
inline constexpr std::size_t kFetchedEnvelope = 256 * 1024;

// Where the page fetches held envelopes: no file of the UI lives under it.
inline constexpr std::string_view kHeldReplyPath = "/.vestriel-reply/";

// Long envelopes waiting for the page to fetch them. Each path is served once; the oldest is
// dropped once more than `kCapacity` wait (their calls then reject in the page), and a new
// page drops them all, since nobody is left to fetch them. Not thread-safe.
class HeldReplies {
public:
    static constexpr std::size_t kCapacity = 8;

    // `seed` makes the paths of different runs differ.
    explicit HeldReplies(std::uint64_t seed) : next_(seed) { }

    // Keeps the envelope; returns the page's answer, {"fetch":PATH}.
    std::string hold(std::string envelope);

    // The envelope held under a request path, handed over once.
    std::optional<std::string> take(std::string_view path);

    void clear() { held_.clear(); }

    std::size_t size() const { return held_.size(); }

private:
    struct Held {
        std::string path;
        std::string envelope;
    };
    std::deque<Held> held_;
    std::uint64_t next_;
};

// The script injected at document start into the top frame: defines window.__VESTRIEL__ with
// invoke(name, args) and listen(name, callback) → unlisten function.
std::string_view bridge_script();

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

}
