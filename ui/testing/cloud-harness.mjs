// Helpers for the cloud client's tests: configurations that point the client at the fake,
// the headers the client itself sets, and a fake clock for the polling loops.

import { applyAppConfig, clock } from '../src/cloud/transport.js'
import { setServerlessOrigin } from './serverless-origin.mjs'

export const kPodKey = 'pod-key'
export const kRunpodKey = 'rp-key'
export const kEndpoint = 'ep-1'

// The headers the client chooses; the HTTP stack adds its own (host, accept, ...).
const kClientHeaders = ['content-type', 'x-api-key', 'authorization']

export function clientHeaders(entry) {
  const picked = {}
  for (const name of kClientHeaders) {
    if (entry.headers[name] !== undefined) picked[name] = entry.headers[name]
  }
  return picked
}

// A request of the log as [method, path, client headers, body].
export function summary(entry) {
  return [entry.method, entry.path, clientHeaders(entry), entry.body]
}

export async function useFake(fake, mode) {
  setServerlessOrigin(fake.origin)
  const applied = await applyAppConfig({
    backend_mode: mode,
    api_url: fake.apiUrl,
    runpod_endpoint_id: kEndpoint,
    runpod_api_key: kRunpodKey,
    api_key: kPodKey,
    org_name: null,
    org_subtitle: null,
  })
  if (!applied) throw new Error('the configuration was not applied')
}

// Time moves only when the client waits, or when a test says a request took time.
export function installFakeClock() {
  const saved = { ...clock }
  const fake = {
    now: 0,
    waits: [],
    advance(ms) { fake.now += ms },
    restore() { Object.assign(clock, saved) },
  }
  clock.now = () => fake.now
  clock.sleep = async (ms) => {
    fake.waits.push(ms)
    fake.now += ms
  }
  return fake
}
