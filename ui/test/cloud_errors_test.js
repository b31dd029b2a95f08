// The failure texts of the cloud client, one scenario each, as the pages get them.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { cloudApi } from '../src/cloud/api.js'
import { installFakeClock, useFake } from '../testing/cloud-harness.mjs'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

let fake
let fakeClock
before(async () => {
  fake = await startFakeCloud()
  fakeClock = installFakeClock()
})
after(async () => {
  fakeClock.restore()
  await fake.close()
})

const kCases = [
  { name: 'pod: error status with its body', mode: 'pod', scenario: { fail: { create_project: { status: 500, body: 'db down' } } },
    call: () => cloudApi.createProject('n'), message: 'API error: 500 db down' },
  { name: 'pod: error status with an empty body', mode: 'pod', scenario: { fail: { list_kelvanes: { status: 404, body: '' } } },
    call: () => cloudApi.listKelvanes(), message: 'API error: 404 ' },
  { name: 'pod: a JSON error body is passed as received', mode: 'pod',
    scenario: { fail: { get_kelvane_earnings: { status: 422, body: { detail: 'unknown kelvane' } } } },
    call: () => cloudApi.getKelvaneEarnings('k'), message: 'API error: 422 {"detail":"unknown kelvane"}' },
  { name: 'pod: a reply that is not JSON', mode: 'pod', scenario: { fail: { upsert_profile: { status: 200, body: 'ok' } } },
    call: () => cloudApi.upsertProfile({}), errorName: 'SyntaxError' },
  { name: 'pod: an empty reply', mode: 'pod', scenario: { fail: { delete_kelvane: { status: 204, body: '' } } },
    call: () => cloudApi.deleteKelvane('k'), errorName: 'SyntaxError' },
  { name: 'pod: the extraction status route fails', mode: 'pod', scenario: { fail: { extract_status: { status: 502, body: 'bad gateway' } } },
    call: () => cloudApi.extractStatus('t'), message: 'API error: 502 bad gateway' },
  { name: 'runsync: error status', mode: 'serverless', scenario: { fail: { ingest_emails: { status: 401, body: 'bad key' } } },
    call: () => cloudApi.ingestEmails('p', []), message: 'RunPod error: 401 bad key' },
  { name: 'run: error status', mode: 'serverless', scenario: { fail: { extract_batch: { status: 429, body: '' } } },
    call: () => cloudApi.extractBatch('p'), message: 'RunPod error: 429 ' },
  { name: 'runsync: failed job with an error text', mode: 'serverless',
    scenario: { runsync: { create_project: { id: 's-1', status: 'FAILED', output: { error: 'no "name"' } } } },
    call: () => cloudApi.createProject('n'), message: 'RunPod job failed: "no \\"name\\""' },
  { name: 'runsync: failed job with an error record', mode: 'serverless',
    scenario: { runsync: { list_kelvanes: { status: 'FAILED', output: { error: { code: 7 } } } } },
    call: () => cloudApi.listKelvanes(), message: 'RunPod job failed: {"code":7}' },
  { name: 'runsync: failed job without output', mode: 'serverless',
    scenario: { runsync: { list_kelvanes: { id: 's-1', status: 'FAILED' } } },
    call: () => cloudApi.listKelvanes(), message: 'RunPod job failed: {"id":"s-1","status":"FAILED"}' },
  { name: 'runsync: failed job whose error is null', mode: 'serverless',
    scenario: { runsync: { list_kelvanes: { status: 'FAILED', output: { error: null } } } },
    call: () => cloudApi.listKelvanes(), message: 'RunPod job failed: {"status":"FAILED","output":{"error":null}}' },
  { name: 'runsync: a reply that is not JSON', mode: 'serverless', scenario: { fail: { health: { status: 200, body: '<html>' } } },
    call: () => cloudApi.health(), errorName: 'SyntaxError' },
  { name: 'polled job failed', mode: 'serverless',
    scenario: { jobs: { consolidate: [{ status: 'IN_PROGRESS' }, { status: 'FAILED', output: { error: 'out of memory' } }] } },
    call: () => cloudApi.consolidateHeuristics('p'), message: 'RunPod job failed: "out of memory"' },
  { name: 'polled job failed without output', mode: 'serverless', scenario: { jobs: { build_kelvane: [{ status: 'FAILED' }] } },
    call: () => cloudApi.buildKelvane({}), message: 'RunPod job failed: {"id":"job-1","status":"FAILED"}' },
  { name: 'status request fails during polling', mode: 'serverless',
    scenario: { jobs: { build_kelvane: [{ status: 'IN_QUEUE' }, { http: 500, body: 'ignored' }] } },
    call: () => cloudApi.buildKelvane({}), message: 'RunPod status error: 500' },
  { name: 'extraction status request fails', mode: 'serverless', scenario: { fail: { job_status: { status: 503, body: 'busy' } } },
    call: () => cloudApi.extractStatus('job-9'), message: 'RunPod status error: 503' },
  { name: 'a queued job that never ends', mode: 'serverless', scenario: { jobs: { consolidate: [{ status: 'IN_PROGRESS' }] } },
    call: () => cloudApi.consolidateHeuristics('p'), message: 'RunPod job timed out' },
]

test('failure texts', async (t) => {
  for (const c of kCases) {
    await t.test(c.name, async () => {
      await useFake(fake, c.mode)
      fake.reset(c.scenario)
      const error = await c.call().then(() => null, (e) => e)
      assert.ok(error instanceof Error, `expected an Error, got ${error}`)
      if (c.message !== undefined) assert.equal(error.message, c.message)
      if (c.errorName !== undefined) assert.equal(error.name, c.errorName)
    })
  }
})

test('a runsync reply without output that did not fail gives nothing', async () => {
  await useFake(fake, 'serverless')
  fake.reset({ runsync: { get_heuristics: { id: 's-1', status: 'IN_PROGRESS' } } })
  assert.equal(await cloudApi.getHeuristics('p'), undefined)
})

test('no connection: the network error of the HTTP stack', async () => {
  const closed = await startFakeCloud()
  await closed.close()
  await useFake(closed, 'pod')
  await assert.rejects(cloudApi.listKelvanes(), TypeError)
})
