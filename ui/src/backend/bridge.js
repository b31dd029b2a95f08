// The one door to the desktop shell's invoke bridge. The shell defines
// window.__VESTRIEL__.invoke(name, args) before the page's scripts run; it answers with a
// promise that rejects with a plain string.

// Members whose value is undefined are dropped, so a left-out optional parameter reaches the
// backend as a missing key rather than depending on how the bridge serialises.
function definedMembers(args) {
  const sent = {}
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value
  }
  return sent
}

export function invoke(name, args = {}) {
  const bridge = globalThis.window?.__VESTRIEL__
  if (!bridge || typeof bridge.invoke !== 'function') {
    // Outside the application's window there is no backend; keep the string contract.
    return Promise.reject(`No desktop shell bridge for command ${name}`)
  }
  return bridge.invoke(name, definedMembers(args))
}
