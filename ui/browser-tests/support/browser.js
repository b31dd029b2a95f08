// Headless Chromium (the system's, never a downloaded one) driven by playwright-core, with a
// fake shell bridge in every page and no network beyond the loopback server.
import { resolve } from 'node:path'
import { existsSync } from 'node:fs'
import { chromium } from 'playwright-core'
import { startStaticServer } from './static-server.js'

const kChromium = '/usr/bin/chromium'
// Playwright adds --headless and a fresh temporary --user-data-dir itself (it refuses the
// latter as an argument), and removes that folder when the browser closes.
const kFlags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
]

export function distDir() {
  const dir = resolve(process.env.VESTRIEL_UI_DIST ?? new URL('../../dist', import.meta.url).pathname)
  if (!existsSync(resolve(dir, 'index.html'))) {
    throw new Error(`no UI build in ${dir}: build it first (npm run build, or the CMake build's ui-dist)`)
  }
  return dir
}

// Installed before the UI's scripts run. `spec` maps a command name to {value}, {error} (a
// rejection with that string) or {hold} (settled by window.__release(name) with that value).
// Commands without an entry resolve with null. Every call is recorded in window.__bridgeCalls.
function fakeBridge(spec) {
  const calls = []
  const held = new Map()
  window.__bridgeCalls = calls
  window.__release = (name) => held.get(name)?.()
  window.__VESTRIEL__ = {
    invoke(name, args) {
      calls.push({ name, args })
      const reply = spec[name]
      if (reply && 'hold' in reply) return new Promise((done) => held.set(name, () => done(reply.hold)))
      if (reply && 'error' in reply) return Promise.reject(reply.error)
      return Promise.resolve(reply ? reply.value : null)
    },
  }
}

export async function startBrowser() {
  const server = await startStaticServer(distDir())
  const browser = await chromium.launch({ executablePath: kChromium, headless: true, args: kFlags })
  return {
    origin: server.origin,
    // A fresh context: its own local storage, so tests do not see each other's progress.
    async newContext(bridge = {}) {
      const context = await browser.newContext()
      // Everything off the loopback (the web-font service) is aborted; loopback requests are
      // not intercepted at all.
      await context.route((url) => url.hostname !== '127.0.0.1', (route) => route.abort())
      await context.addInitScript(fakeBridge, bridge)
      return context
    },
    // One page in a fresh context; pages are slow to create, so a table of cases reuses it.
    async newPage(bridge = {}) {
      const context = await this.newContext(bridge)
      const page = await context.newPage()
      return { page, close: () => context.close() }
    },
    async close() {
      await browser.close()
      await server.close()
    },
  }
}
