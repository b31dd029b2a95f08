// The client state and its configuration: the defaults before any configuration, the headers
// of pod requests without a key, and applyAppConfig step by step (the state carries over from
// one step to the next, as it does in the page).

import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { after, before, test } from 'node:test'

import { cloudApi } from '../src/cloud/api.js'
import { applyAppConfig, getApiUrl, isServerless } from '../src/cloud/transport.js'
import { summary } from '../testing/cloud-harness.mjs'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

let fake
before(async () => { fake = await startFakeCloud() })
after(() => fake.close())

// Runs `call` with a fetch that records the request and answers "{}".
async function captured(call) {
  const real = globalThis.fetch
  const seen = []
  globalThis.fetch = async (url, init) => {
    seen.push({ url, method: init?.method, headers: init?.headers })
    return new Response('{}', { status: 200 })
  }
  try {
    await call()
  } finally {
    globalThis.fetch = real
  }
  return seen
}

function config(fields) {
  return { backend_mode: 'pod', api_url: fake.apiUrl, runpod_endpoint_id: null, runpod_api_key: null, api_key: null,
    org_name: null, org_subtitle: null, ...fields }
}

test('before any configuration: pod at the local default, no headers', async () => {
  assert.equal(isServerless(), false)
  const seen = await captured(() => cloudApi.deleteKelvane('k-1'))
  assert.deepEqual(seen, [{ url: 'http://localhost:8000/api/v1/kelvane/k-1', method: 'DELETE', headers: {} }])
})

test('pod requests without a key', async (t) => {
  const cases = [
    { name: 'null key', key: null },
    { name: 'empty key', key: '' },
  ]
  for (const c of cases) {
    await t.test(c.name, async () => {
      assert.ok(await applyAppConfig(config({ api_key: c.key })))
      fake.reset()
      await cloudApi.listKelvanes()
      await cloudApi.clearProjectEmails('p')
      await cloudApi.exportFaiss('p')
      assert.deepEqual(fake.requests.map(summary), [
        ['GET', '/api/v1/kelvanes', {}, undefined],
        ['DELETE', '/api/v1/projects/p/emails', {}, undefined],
        ['POST', '/api/v1/export/faiss', { 'content-type': 'application/json' }, { project_id: 'p' }],
      ])
    })
  }
})

test('applyAppConfig, step by step', async (t) => {
  const invoked = []
  let answer
  globalThis.window = {
    __VESTRIEL__: {
      invoke: async (name, args) => {
        invoked.push([name, args])
        return answer()
      },
    },
  }
  const fetched = config({ backend_mode: 'serverless', api_url: 'http://cloud.test/api/v1', runpod_endpoint_id: 'ep' })
  const steps = [
    { name: 'no reply: fetches the configuration itself', invoke: () => fetched, expect: fetched,
      invoked: [['get_app_config', {}]], serverless: false, apiUrl: 'http://cloud.test/api/v1' },
    { name: 'the key completes the serverless values', reply: config({ backend_mode: 'serverless', runpod_api_key: 'rk' }),
      serverless: true, apiUrl: () => fake.apiUrl },
    { name: 'null and empty values keep the earlier ones',
      reply: config({ backend_mode: 'serverless', runpod_endpoint_id: '', runpod_api_key: null }), serverless: true },
    { name: 'any other mode is pod', reply: config({ backend_mode: 'Serverless' }), serverless: false },
    { name: 'back to serverless', reply: config({ backend_mode: 'serverless' }), serverless: true },
    { name: 'a failed command changes nothing', invoke: () => Promise.reject('IO error: gone'), expect: undefined,
      invoked: [['get_app_config', {}]], serverless: true, apiUrl: () => fake.apiUrl },
    { name: 'a reply that is no record changes nothing', invoke: () => null, expect: undefined,
      invoked: [['get_app_config', {}]], serverless: true },
    { name: 'a list changes nothing', reply: [], expect: undefined, serverless: true },
  ]
  for (const step of steps) {
    await t.test(step.name, async () => {
      invoked.length = 0
      answer = step.invoke
      const returned = await applyAppConfig(step.reply)
      assert.deepEqual(returned, 'expect' in step ? step.expect : step.reply)
      assert.deepEqual(invoked, step.invoked ?? [])
      assert.equal(isServerless(), step.serverless)
      if (step.apiUrl) assert.equal(getApiUrl(), typeof step.apiUrl === 'function' ? step.apiUrl() : step.apiUrl)
    })
  }
  await t.test('without the bridge nothing is raised', async () => {
    delete globalThis.window
    assert.equal(await applyAppConfig(), undefined)
    assert.equal(isServerless(), true)
  })
})

test('the serverless host is the one the shell lets through', async () => {
  assert.equal(isServerless(), true)
  const seen = await captured(() => cloudApi.listKelvanes())
  assert.equal(seen.length, 1)
  const url = new URL(seen[0].url)
  assert.equal(url.pathname, '/v2/ep/runsync')
  const header = readFileSync(new URL('../../src/endpoints.hpp', import.meta.url), 'utf8')
  const shellOrigin = /kServerlessOrigin\[\] = "([^"]+)"/.exec(header)?.[1]
  assert.equal(url.origin, shellOrigin)
  assert.equal(url.protocol, 'https:')
})
