// A bridge script per page load, so that one page can serve a whole table of cases (new
// contexts are slow). The script is written to local storage before the UI loads and read by
// an init script laid over the fake bridge of browser.js.
//
// A script maps a command name to a reply spec as in browser.js ({value}, {error} or {hold}),
// or to {byProvider: {PROVIDER: spec}}, chosen by the call's `provider` argument (null for a
// provider without an entry). Commands the script doesn't name go to the fake bridge. A held
// reply is released with window.__release(NAME), or window.__release('NAME:PROVIDER').
import { kProgressKey } from './frame.js'

const kScriptKey = 'vestriel-test-bridge'

function scriptedBridge(key) {
  let script = {}
  try {
    script = JSON.parse(localStorage.getItem(key) ?? '{}')
  } catch {
    // no script: the fake bridge answers
  }
  const fake = window.__VESTRIEL__.invoke
  const releaseFake = window.__release
  const held = new Map()
  window.__release = (name) => (held.has(name) ? held.get(name)() : releaseFake(name))
  window.__VESTRIEL__.invoke = (name, args) => {
    const entry = script[name]
    if (!entry) return fake(name, args)
    window.__bridgeCalls.push({ name, args })
    const byProvider = 'byProvider' in entry
    const reply = byProvider ? entry.byProvider[args?.provider] : entry
    const holdKey = byProvider ? `${name}:${args?.provider}` : name
    if (reply && 'hold' in reply) return new Promise((done) => held.set(holdKey, () => done(reply.hold)))
    if (reply && 'error' in reply) return Promise.reject(reply.error)
    return Promise.resolve(reply ? reply.value : null)
  }
}

export function installScriptedBridge(context) {
  return context.addInitScript(scriptedBridge, kScriptKey)
}

// Loads the UI at `path` afresh with `saved` as the saved progress (a text, or null for none)
// and `script` as the bridge script. The empty page first: the UI of an earlier case, and any
// run of it still going, is gone before the storage is written.
export async function openScripted(page, origin, path, saved, script = {}) {
  await page.goto(`${origin}/__blank`)
  await page.evaluate(
    ([progressKey, text, scriptKey, scriptText]) => {
      if (text === null) localStorage.removeItem(progressKey)
      else localStorage.setItem(progressKey, text)
      localStorage.setItem(scriptKey, scriptText)
    },
    [kProgressKey, saved, kScriptKey, JSON.stringify(script)],
  )
  await page.goto(`${origin}${path}`)
  await page.waitForSelector('header h1')
}

// The bridge calls of this page load, the configuration's aside, as [name, args] pairs.
export const bridgeCalls = (page) =>
  page.evaluate(() => window.__bridgeCalls.filter((c) => c.name !== 'get_app_config').map((c) => [c.name, c.args]))

// Polls `read` (an async function) until `accept` holds for its value; fails after `ms`.
export async function until(read, accept, ms = 5000) {
  const deadline = Date.now() + ms
  for (;;) {
    const value = await read()
    if (accept(value)) return value
    if (Date.now() > deadline) throw new Error(`gave up waiting; last value ${JSON.stringify(value)}`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}
