// runCloudPipeline against the fake: the stage callbacks in order, the requests of a run,
// the uploaded records and the build request.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { runCloudPipeline } from '../src/cloud/pipeline.js'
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

const kEmail = {
  id: 'a1b2', original_id: 'raw-1', from_scrubbed: '[EMAIL_1]', to_scrubbed: ['[EMAIL_2]'], cc_scrubbed: ['[EMAIL_3]'],
  subject_scrubbed: 'Quote for [NAME_1]', date: 'Mon, 1 Dec 2025 09:00:00 +0000', body_scrubbed: 'Hi [NAME_1], call [PHONE_1].',
  pii_replacements: [
    { original: 'Grace Hopper', replacement: '[NAME_1]', category: 'NAME', start: 0, end: 0 },
    { original: '+44 20 7946 0000', replacement: '[PHONE_1]', category: 'PHONE', start: 0, end: 0 },
  ],
  included: true,
}

const kUserDetails = { name: 'Ada', email: 'ada@example.com', role: 'Engineer', industry: 'Energy', description: 'Grid work' }
const kCost = { rate: 0.5, per: 'query', currency: 'EUR' }

const kStart = [
  ['uploading', 'Syncing profile...'],
  ['uploading', 'Creating project...'],
  ['uploading', 'Uploading emails...'],
  ['extracting', 'Starting extraction...'],
]
const kEnd = [
  ['consolidating', 'Consolidating knowledge...'],
  ['approving', 'Approving rules...'],
  ['building', 'Building FAISS kelvane...'],
]

async function pipeline(mode, scenario, input = {}) {
  await useFake(fake, mode)
  fake.reset(scenario)
  fakeClock.waits.length = 0
  const stages = []
  const outcome = await runCloudPipeline(
    { projectName: "Ada's Kelvane", emails: [kEmail], userDetails: kUserDetails, cost: kCost, ...input },
    (stage, text) => stages.push([stage, text]),
  ).then((result) => ({ result }), (error) => ({ error }))
  return { ...outcome, stages, actions: fake.requests.map((entry) => entry.action) }
}

function requestOf(action) {
  return fake.requests.find((entry) => entry.action === action)
}

function bodyOf(action) {
  const entry = requestOf(action)
  return entry.transport === 'serverless' ? entry.body.input : entry.body
}

const kRunning = [{ status: 'running', progress: 0, total: 3 }, { status: 'running', progress: 2, total: 3 }]
const kProgress = [
  ['extracting', 'Extracting knowledge (0/3 clusters)'],
  ['extracting', 'Extracting knowledge (2/3 clusters)'],
]

const kCases = [
  { name: 'pod: success', mode: 'pod', scenario: { extraction: [...kRunning, { status: 'done', progress: 3, total: 3 }] },
    stages: [...kStart, ...kProgress, ...kEnd], waits: [3000, 3000],
    actions: ['upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'extract_status', 'extract_status',
      'extract_status', 'consolidate', 'approve_heuristics', 'build_kelvane'] },
  { name: 'serverless: success', mode: 'serverless', scenario: { extraction: [...kRunning, { status: 'done', progress: 3, total: 3 }] },
    stages: [...kStart, ...kProgress, ...kEnd], waits: [3000, 3000],
    actions: ['upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'job_status', 'job_status', 'job_status',
      'consolidate', 'job_status', 'approve_heuristics', 'build_kelvane', 'job_status'] },
  { name: 'a fast extraction shows no progress', mode: 'pod', scenario: {}, stages: [...kStart, ...kEnd], waits: [] },
  { name: 'serverless: a job not started yet counts 0 of 0', mode: 'serverless',
    scenario: { jobs: { extract_batch: [{ status: 'IN_QUEUE' }, { status: 'COMPLETED' }] } },
    stages: [...kStart, ['extracting', 'Extracting knowledge (0/0 clusters)'], ...kEnd], waits: [3000] },
  { name: 'extraction error with its text', mode: 'pod',
    scenario: { extraction: [kRunning[0], { status: 'error', error: 'no clusters found' }] },
    stages: [...kStart, kProgress[0]], message: 'no clusters found' },
  { name: 'extraction error without a text', mode: 'pod', scenario: { extraction: [{ status: 'error', error: null }] },
    stages: kStart, message: 'Extraction failed' },
  { name: 'extraction error with an empty text', mode: 'pod', scenario: { extraction: [{ status: 'error', error: '' }] },
    stages: kStart, message: 'Extraction failed' },
  { name: 'serverless: failed extraction job without a text', mode: 'serverless',
    scenario: { jobs: { extract_batch: [{ status: 'FAILED' }] } }, stages: kStart, message: 'Extraction failed' },
  { name: 'no rules: approval skipped, the stage still reported', mode: 'pod', scenario: { consolidation: { rules: [] } },
    stages: [...kStart, ...kEnd],
    actions: ['upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'extract_status', 'consolidate', 'build_kelvane'] },
  { name: 'no rules key at all', mode: 'serverless', scenario: { consolidation: {} }, stages: [...kStart, ...kEnd],
    actions: ['upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'job_status', 'consolidate', 'job_status',
      'build_kelvane', 'job_status'] },
  { name: 'the profile sync fails: nothing more is sent', mode: 'pod',
    scenario: { fail: { upsert_profile: { status: 503, body: 'maintenance' } } },
    stages: kStart.slice(0, 1), message: 'API error: 503 maintenance', actions: ['upsert_profile'] },
  { name: 'the build fails: the last stage tells where', mode: 'serverless',
    scenario: { jobs: { build_kelvane: [{ status: 'FAILED', output: { error: 'index full' } }] } },
    stages: [...kStart, ...kEnd], message: 'RunPod job failed: "index full"' },
]

test('stages and requests of a run', async (t) => {
  for (const c of kCases) {
    await t.test(c.name, async () => {
      const run = await pipeline(c.mode, c.scenario)
      assert.deepEqual(run.stages, c.stages)
      if (c.message !== undefined) assert.equal(run.error?.message, c.message)
      else assert.equal(run.error, undefined)
      if (c.actions) assert.deepEqual(run.actions, c.actions)
      if (c.waits) assert.deepEqual(fakeClock.waits, c.waits)
    })
  }
})

test('the uploaded records: no copy recipients, no removed personal data', async () => {
  const run = await pipeline('pod', {})
  assert.equal(run.error, undefined)
  const body = bodyOf('ingest_emails')
  assert.deepEqual(body, {
    project_id: 'project-1',
    emails: [{
      from_addr: '[EMAIL_1]', to_addrs: ['[EMAIL_2]'], subject: 'Quote for [NAME_1]', body: 'Hi [NAME_1], call [PHONE_1].',
      date: 'Mon, 1 Dec 2025 09:00:00 +0000',
      pii_replacements: [
        { original: '', replacement: '[NAME_1]', category: 'NAME', start: 0, end: 0 },
        { original: '', replacement: '[PHONE_1]', category: 'PHONE', start: 0, end: 0 },
      ],
    }],
  })
  const raw = JSON.stringify(fake.requests.map((entry) => entry.body))
  for (const secret of ['[EMAIL_3]', 'Grace Hopper', '+44 20 7946 0000', 'raw-1', 'a1b2']) assert.ok(!raw.includes(secret), secret)
})

const kProfileCases = [
  { name: 'full profile with a rate', userDetails: kUserDetails, cost: kCost,
    profile: { email: 'ada@example.com', name: 'Ada', role: 'Engineer', industry: 'Energy', description: 'Grid work',
      rate_per_query: 0.5, currency: 'EUR' },
    userDetailsSent: { role: 'Engineer', industry: 'Energy', description: 'Grid work' }, costSent: kCost },
  { name: 'bare profile without a rate', userDetails: { name: 'Ada', email: 'ada@example.com' }, cost: undefined,
    profile: { email: 'ada@example.com', name: 'Ada' }, userDetailsSent: { role: '', industry: '', description: '' } },
]

test('profile and build request', async (t) => {
  for (const mode of ['pod', 'serverless']) {
    for (const c of kProfileCases) {
      await t.test(`${mode}: ${c.name}`, async () => {
        const run = await pipeline(mode, { consolidation: {
          rules: [{ id: 'r1', condition: 'c1', action: 'a1', confidence: 0.8 }, { id: 'r2', condition: 'c2', action: 'a2', confidence: 0.4 }],
          memories: [{ m: 1 }], opinions: ['o'], communication_style: { tone: 'dry' } } },
        { userDetails: c.userDetails, cost: c.cost })
        assert.equal(run.error, undefined)
        const profile = bodyOf('upsert_profile')
        if (mode === 'serverless') assert.deepEqual(profile, { action: 'upsert_profile', ...c.profile })
        else assert.deepEqual(profile, c.profile)
        const project = bodyOf('create_project')
        assert.equal(project.name, "Ada's Kelvane")
        assert.equal(project.user_email, mode === 'serverless' ? 'ada@example.com' : undefined)
        const approval = bodyOf('approve_heuristics')
        assert.deepEqual(approval.rule_ids, ['r1', 'r2'])
        const build = bodyOf('build_kelvane')
        const expected = {
          project_id: 'project-1',
          rules: [{ condition: 'c1', action: 'a1', confidence: 0.8 }, { condition: 'c2', action: 'a2', confidence: 0.4 }],
          memories: [{ m: 1 }], opinions: ['o'], communication_style: { tone: 'dry' }, user_details: c.userDetailsSent,
        }
        if (c.costSent) expected.cost = c.costSent
        const { action, ...sent } = build
        assert.equal(action, mode === 'serverless' ? 'build_kelvane' : undefined)
        assert.deepEqual(sent, expected)
      })
    }
  }
})

test('the build without rules: empty lists and record', async () => {
  const run = await pipeline('pod', { consolidation: {} })
  assert.equal(run.error, undefined)
  const build = bodyOf('build_kelvane')
  assert.deepEqual([build.rules, build.memories, build.opinions, build.communication_style], [[], [], [], {}])
})

const kResultCases = [
  { name: 'pod build', mode: 'pod', build: { export_id: 'k-9', num_vectors: 12, dimension: 384, version: '2', download_url: 'u' },
    result: { projectId: 'project-1', exportId: 'k-9', numVectors: 12, dimension: 384, version: '2', downloadUrl: 'u',
      kelvaneZipB64: undefined } },
  { name: 'serverless build with the archive inline', mode: 'serverless',
    build: { export_id: 'k-9', num_vectors: 12, dimension: 384, version: '2', download_url: 'u', kelvane_zip_b64: 'UEsFBgAA' },
    result: { projectId: 'project-1', exportId: 'k-9', numVectors: 12, dimension: 384, version: '2', downloadUrl: 'u',
      kelvaneZipB64: 'UEsFBgAA' } },
]

test('the result', async (t) => {
  for (const c of kResultCases) {
    await t.test(c.name, async () => {
      const run = await pipeline(c.mode, { build: c.build })
      assert.deepEqual(run.result, c.result)
    })
  }
})
