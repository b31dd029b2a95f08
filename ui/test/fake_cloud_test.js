// The fake cloud service itself, as end-to-end tests in a browser use it: CORS on every
// reply, the export download, and the standalone server with its control routes.

import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'

import { startFakeCloud } from '../testing/fake-cloud.mjs'

let fake
before(async () => { fake = await startFakeCloud() })
after(() => fake.close())

const kCases = [
  { name: 'preflight', method: 'OPTIONS', path: '/api/v1/profile', status: 204, logged: false },
  { name: 'success', method: 'GET', path: '/api/v1/kelvanes', status: 200, logged: true },
  { name: 'unknown route', method: 'GET', path: '/api/v2/nothing', status: 404, logged: true },
  { name: 'serverless without input', method: 'POST', path: '/v2/ep/runsync', status: 400, logged: true },
  { name: 'unknown job', method: 'GET', path: '/v2/ep/status/job-404', status: 404, logged: true },
]

test('CORS on every reply', async (t) => {
  for (const c of kCases) {
    await t.test(c.name, async () => {
      fake.reset({})
      const response = await fetch(fake.origin + c.path, { method: c.method, headers: { Origin: 'vestriel://localhost' } })
      await response.arrayBuffer()
      assert.equal(response.status, c.status)
      assert.equal(response.headers.get('access-control-allow-origin'), '*')
      assert.match(response.headers.get('access-control-allow-headers'), /Authorization/)
      assert.match(response.headers.get('access-control-allow-methods'), /DELETE/)
      assert.equal(fake.requests.length, c.logged ? 1 : 0)
    })
  }
})

test('the export download serves the scripted bytes', async () => {
  fake.reset({ download: 'UEsFBgAAAAA=' })
  const response = await fetch(`${fake.apiUrl}/export/k-1/download`)
  assert.equal(response.status, 200)
  assert.equal(response.headers.get('content-type'), 'application/zip')
  assert.deepEqual(Buffer.from(await response.arrayBuffer()), Buffer.from('UEsFBgAAAAA=', 'base64'))
})

test('standalone: a port argument, a scenario and the log over HTTP', async () => {
  const script = fileURLToPath(new URL('../testing/fake-cloud.mjs', import.meta.url))
  const child = spawn(process.execPath, [script, '0'], { stdio: ['ignore', 'pipe', 'inherit'] })
  try {
    const [line] = await once(child.stdout, 'data')
    const origin = /listening on (\S+)/.exec(String(line))?.[1]
    assert.ok(origin, String(line))
    const put = await fetch(`${origin}/__fake/scenario`, { method: 'PUT', body: JSON.stringify({ fail: { list_kelvanes: { status: 418, body: 'teapot' } } }) })
    assert.equal(put.status, 200)
    const failed = await fetch(`${origin}/api/v1/kelvanes`)
    assert.deepEqual([failed.status, await failed.text()], [418, 'teapot'])
    const log = await (await fetch(`${origin}/__fake/requests`)).json()
    assert.deepEqual(log.map((entry) => [entry.method, entry.path, entry.action]), [['GET', '/api/v1/kelvanes', 'list_kelvanes']])
  } finally {
    child.kill('SIGTERM')
  }
  const [code] = await once(child, 'exit')
  assert.equal(code, 0)
})
