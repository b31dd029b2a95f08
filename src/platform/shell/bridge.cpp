/*
 * Builds and reads the texts that cross the page bridge. parse_invoke_message reads what the
 * injected script posts, and envelope wraps a result into the reply text. HeldReplies keeps long
 * envelopes under one-shot paths that the page fetches, and event_script builds the call that
 * hands an event to page listeners. In the injected script, a reply carrying a `fetch` key is
 * fetched and parsed in its place. A failed fetch yields an empty text, which fails to parse and
 * rejects the call with the unreadable-reply message.
 */
#include "platform/shell/bridge.hpp"

#include <fmt/format.h>

#include "platform/json_writer.hpp"

namespace platform::shell {

namespace {

// Never defines anything when the message handler is missing (a frame we do not serve).
constexpr std::string_view kBridgeScript = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vestriel;
  if (!channel || window.__VESTRIEL__) return;
  const asText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(asText(e));
      }
      const read = (text) => {
        try {
          return JSON.parse(text);
        } catch (e) {
          throw 'the shell sent an unreadable reply';
        }
      };
      return channel.postMessage(message).then((text) => {
        const reply = read(text);
        if (typeof reply.fetch !== 'string') return reply;
        return fetch(reply.fetch, { cache: 'no-store' }).then((response) => response.text(), () => '').then(read);
      }).then((reply) => {
        if (reply.ok) return reply.value;
        throw String(reply.error);
      }).catch((e) => {
        throw asText(e);
      });
    },
    listen(name, callback) {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key).add(callback);
      return () => {
        const set = listeners.get(key);
        if (set) set.delete(callback);
      };
    },
  };
  Object.defineProperty(api, '__emit', {
    value(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const callback of [...set]) {
        try {
          callback({ event: name, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(window, '__VESTRIEL__', { value: Object.freeze(api), writable: false, configurable: false });
})();
)js";

}

// Rejects text that is not JSON, not an object, or has no string `cmd`. `args` is moved in
// unchecked, so it may be any JSON type; it stays null only when the key is absent.
json::Read<InvokeMessage> parse_invoke_message(std::string_view text)
{
    auto value = json::parse_strict(text);
    if (!value)
        return std::unexpected("invalid invoke message: " + value.error());
    if (!value->is_object())
        return std::unexpected("invalid invoke message: " + json::invalid_type(*value, "an object"));
    auto name = value->find("cmd");
    if (name == value->end() || !name->is_string())
        return std::unexpected(std::string("invalid invoke message: no command name"));
    InvokeMessage message { name->get<std::string>(), nullptr };
    if (auto arguments = value->find("args"); arguments != value->end())
        message.arguments = std::move(*arguments);
    return message;
}

// The error text is quoted as a JSON string, but an ok text is spliced in raw, so it must already
// be valid JSON; an empty ok text becomes null. For example, text "[1]" gives
// {"ok":true,"value":[1]}.
std::string envelope(InvokeResult const& result)
{
    if (!result.ok)
        return R"({"ok":false,"error":)" + json::quote(result.text) + "}";
    // A reply can be tens of megabytes (a whole mailbox): one copy into a buffer of its size.
    constexpr std::string_view kHead = R"({"ok":true,"value":)";
    std::string_view const value = result.text.empty() ? std::string_view("null") : std::string_view(result.text);
    std::string text;
    // The extra one is room for the closing brace, so the append below never reallocates.
    text.reserve(kHead.size() + value.size() + 1);
    text.append(kHead).append(value).push_back('}');
    return text;
}

// Each call advances next_ by one linear congruential step, wrapping modulo 2^64 through unsigned
// overflow. It formats the new state as 16 zero-padded hex digits, so a path is kHeldReplyPath
// followed by exactly 16 characters.
std::string HeldReplies::hold(std::string envelope)
{
    // Spread over the 64 bits so that paths of different runs do not line up.
    next_ = next_ * 6364136223846793005u + 1442695040888963407u;
    std::string path(kHeldReplyPath);
    path += fmt::format("{:016x}", next_);
    // The answer is built before `path` is moved into held_ on the next line; swapping these two
    // lines would quote an emptied string.
    std::string answer = R"({"fetch":)" + json::quote(path) + "}";
    held_.push_back({ std::move(path), std::move(envelope) });
    // Pushing first and trimming after keeps at most kCapacity entries; the ninth hold drops the
    // oldest, whose later fetch then finds nothing.
    if (held_.size() > kCapacity)
        held_.pop_front();
    return answer;
}

// Linear search over at most kCapacity entries. A hit is erased, so a second request for the same
// path returns nullopt.
std::optional<std::string> HeldReplies::take(std::string_view path)
{
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->path != path)
            continue;
        std::string envelope = std::move(it->envelope);
        held_.erase(it);
        return envelope;
    }
    return std::nullopt;
}

std::string_view bridge_script()
{
    return kBridgeScript;
}

std::string event_script(std::string_view name, std::string_view payload_json)
{
    // The `window.__VESTRIEL__ &&` guard makes the script do nothing in a page where the bridge
    // was never defined. The name is quoted, while payload_json is inserted as raw script text and
    // must be a valid JSON value.
    return "window.__VESTRIEL__ && window.__VESTRIEL__.__emit(" + json::quote(name) + "," + std::string(payload_json) + ");";
}

}
