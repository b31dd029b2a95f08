// pollServerlessJob on a fake clock: time moves only when the client waits, or when the fake
// says a request took time.

import assert from 'node:assert/strict'
import { after, before, beforeEach, test } from 'node:test'

import { kPollInterval, kPollLimit, pollServerlessJob, serverlessCall } from '../src/cloud/transport.js'
import { installFakeClock, kEndpoint, summary, useFake } from '../testing/cloud-harness.mjs'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

let fake
let fakeClock
before(async () => {
  fake = await startFakeCloud()
  await useFake(fake, 'serverless')
})
beforeEach(() => {
  fakeClock?.restore()
  fakeClock = installFakeClock()
  fake.onRequest = null
})
after(async () => {
  fakeClock.restore()
  await fake.close()
})

async function queue(jobs) {
  fake.reset({ jobs: { consolidate: jobs } })
  const job = await serverlessCall('consolidate', { project_id: 'p' }, 'run')
  fake.requests.length = 0
  return job.id
}

function statusPolls() {
  return fake.requests.filter((entry) => entry.path.startsWith(`/v2/${kEndpoint}/status/`)).length
}

// requestTime: how long each status request takes on the fake clock.
const kCases = [
  { name: 'completed at once: no wait before the first request', jobs: [{ status: 'COMPLETED', output: { ok: 1 } }],
    interval: 10, limit: 35, output: { ok: 1 }, polls: 1, waits: [] },
  { name: 'completed after two polls', jobs: [{ status: 'IN_QUEUE' }, { status: 'IN_PROGRESS' }, { status: 'COMPLETED', output: 'done' }],
    interval: 10, limit: 35, output: 'done', polls: 3, waits: [10, 10] },
  { name: 'output missing on completion', jobs: [{ status: 'COMPLETED', output: undefined }], interval: 10, limit: 35,
    output: undefined, polls: 1, waits: [] },
  { name: 'limit reached between requests', jobs: [{ status: 'IN_PROGRESS' }], interval: 10, limit: 35,
    message: 'RunPod job timed out', polls: 4, waits: [10, 10, 10, 10] },
  { name: 'a limit that is not above the interval still asks once', jobs: [{ status: 'IN_PROGRESS' }], interval: 50, limit: 50,
    message: 'RunPod job timed out', polls: 1, waits: [50] },
  { name: 'a reply after the limit is still used', jobs: [{ status: 'COMPLETED', output: 7 }], interval: 10, limit: 40,
    requestTime: 50, output: 7, polls: 1, waits: [] },
  { name: 'slow requests count towards the limit', jobs: [{ status: 'IN_PROGRESS' }], interval: 10, limit: 100,
    requestTime: 50, message: 'RunPod job timed out', polls: 2, waits: [10, 10] },
]

test('polling a queued job', async (t) => {
  for (const c of kCases) {
    await t.test(c.name, async () => {
      const id = await queue(c.jobs)
      const clock = fakeClock
      if (c.requestTime) fake.onRequest = () => clock.advance(c.requestTime)
      const outcome = await pollServerlessJob(id, c.interval, c.limit).then((output) => ({ output }), (error) => ({ error }))
      if (c.message !== undefined) assert.equal(outcome.error?.message, c.message)
      else assert.deepEqual(outcome, { output: c.output })
      assert.equal(statusPolls(), c.polls)
      assert.deepEqual(clock.waits, c.waits)
    })
  }
})

test('defaults: every 3000 ms for at most 600000 ms, and no cancel', async () => {
  assert.equal(kPollInterval, 3000)
  assert.equal(kPollLimit, 600000)
  const id = await queue([{ status: 'IN_PROGRESS' }])
  await assert.rejects(pollServerlessJob(id), { message: 'RunPod job timed out' })
  assert.equal(statusPolls(), 200)
  assert.equal(fake.requests.length, 200)
  assert.ok(fakeClock.waits.every((ms) => ms === 3000))
  assert.deepEqual(summary(fake.requests[0]), ['GET', `/v2/${kEndpoint}/status/${id}`, { authorization: 'Bearer rp-key' }, undefined])
})
