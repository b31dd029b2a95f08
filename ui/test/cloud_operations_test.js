// Every cloud operation in both modes against the fake: the requests it makes (method, path,
// the headers the client sets, body) and what it gives the caller.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { cloudApi } from '../src/cloud/api.js'
import { isServerless } from '../src/cloud/transport.js'
import { installFakeClock, kEndpoint, summary, useFake } from '../testing/cloud-harness.mjs'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

const kJson = { 'content-type': 'application/json', 'x-api-key': 'pod-key' }
const kKey = { 'x-api-key': 'pod-key' }
const kJob = { 'content-type': 'application/json', authorization: 'Bearer rp-key' }
const kStatus = { authorization: 'Bearer rp-key' }
const kJobPath = `/v2/${kEndpoint}`

const kProfile = { email: 'ada@example.com', name: 'Ada', role: 'Engineer', rate_per_query: 0.5, currency: 'EUR' }
const kRecord = { from_addr: 'a@x', to_addrs: ['b@x'], subject: 's', body: 'b', date: 'd', pii_replacements: [] }
const kBuild = { project_id: 'proj+1', rules: [], memories: [], opinions: [], communication_style: {},
  user_details: { role: '', industry: '', description: '' } }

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

async function run(c) {
  fake.reset(c.scenario ?? {})
  const result = await c.call()
  assert.deepEqual(fake.requests.map(summary), c.requests)
  if ('result' in c) assert.deepEqual(result, typeof c.result === 'function' ? c.result() : c.result)
}

// Ids go into paths as they are ("+" would be "%2B" if encoded); only the e-mail is encoded.
const kPodCases = [
  { name: 'health', call: () => cloudApi.health(), requests: [['GET', '/health', {}, undefined]], result: { status: 'ok' } },
  { name: 'createProject sends only the name', call: () => cloudApi.createProject('Ada', 'ada@example.com'),
    requests: [['POST', '/api/v1/projects', kJson, { name: 'Ada' }]], result: { id: 'project-1', name: 'Ada' } },
  { name: 'upsertProfile', call: () => cloudApi.upsertProfile(kProfile), requests: [['PUT', '/api/v1/profile', kJson, kProfile]] },
  { name: 'getProfile encodes the address', call: () => cloudApi.getProfile('ada+x@example.com'),
    requests: [['GET', '/api/v1/profile/ada%2Bx%40example.com', kKey, undefined]], result: { email: 'ada+x@example.com' } },
  { name: 'ingestEmails', call: () => cloudApi.ingestEmails('proj+1', [kRecord]),
    requests: [['POST', '/api/v1/emails/ingest', kJson, { project_id: 'proj+1', emails: [kRecord] }]] },
  { name: 'extractBatch', call: () => cloudApi.extractBatch('proj+1'),
    requests: [['POST', '/api/v1/extract/batch', kJson, { project_id: 'proj+1' }]],
    result: { task_id: 'task-1', status: 'running', progress: 0, total: 1, error: null, project_id: 'proj+1' } },
  { name: 'extractStatus', call: () => cloudApi.extractStatus('task+9'),
    requests: [['GET', '/api/v1/extract/status/task+9', kKey, undefined]],
    result: { task_id: 'task+9', status: 'done', progress: 1, total: 1, error: null, project_id: 'project-1' } },
  { name: 'consolidateHeuristics', scenario: { consolidation: { rules: [] } }, call: () => cloudApi.consolidateHeuristics('proj+1'),
    requests: [['POST', '/api/v1/heuristics/consolidate', kJson, { project_id: 'proj+1' }]], result: { rules: [] } },
  { name: 'getHeuristics', call: () => cloudApi.getHeuristics('proj+1'), requests: [['GET', '/api/v1/heuristics/proj+1', kKey, undefined]] },
  { name: 'approveHeuristics', call: () => cloudApi.approveHeuristics('proj+1', ['r1', 'r2']),
    requests: [['PUT', '/api/v1/heuristics/proj+1/approve', kJson, { rule_ids: ['r1', 'r2'] }]] },
  { name: 'updateHeuristicRule', call: () => cloudApi.updateHeuristicRule('proj+1', 'r+1', 'when', 'then'),
    requests: [['PUT', '/api/v1/heuristics/proj+1/rules/r+1', kJson, { condition: 'when', action: 'then' }]] },
  { name: 'exportFaiss', call: () => cloudApi.exportFaiss('proj+1'),
    requests: [['POST', '/api/v1/export/faiss', kJson, { project_id: 'proj+1' }]] },
  { name: 'buildKelvane', scenario: { build: { export_id: 'k-1' } }, call: () => cloudApi.buildKelvane(kBuild),
    requests: [['POST', '/api/v1/kelvane/build', kJson, kBuild]], result: { export_id: 'k-1' } },
  { name: 'clearProjectEmails', call: () => cloudApi.clearProjectEmails('proj+1'),
    requests: [['DELETE', '/api/v1/projects/proj+1/emails', kKey, undefined]] },
  { name: 'getKelvaneEarnings', scenario: { earnings: { currency: 'GBP', total_earned: 2, sessions: [] } },
    call: () => cloudApi.getKelvaneEarnings('k+1'), requests: [['GET', '/api/v1/kelvane/k+1/earnings', kKey, undefined]],
    result: { currency: 'GBP', total_earned: 2, sessions: [] } },
  { name: 'listKelvanes', scenario: { kelvanes: [{ kelvane_id: 'k-1' }] }, call: () => cloudApi.listKelvanes(),
    requests: [['GET', '/api/v1/kelvanes', kKey, undefined]], result: { kelvanes: [{ kelvane_id: 'k-1' }] } },
  { name: 'deleteKelvane', call: () => cloudApi.deleteKelvane('k+1'), requests: [['DELETE', '/api/v1/kelvane/k+1', kKey, undefined]] },
  { name: 'downloadExport makes no request', call: async () => cloudApi.downloadExport('k+1'), requests: [],
    result: () => `${fake.apiUrl}/export/k+1/download` },
  { name: 'getProcessedMessageIds', call: () => cloudApi.getProcessedMessageIds('proj+1'),
    requests: [['GET', '/api/v1/projects/proj+1/processed-message-ids', kKey, undefined]] },
  { name: 'markEmailsProcessed', call: () => cloudApi.markEmailsProcessed('proj+1', ['m1']),
    requests: [['POST', '/api/v1/projects/proj+1/processed-message-ids', kJson, { message_ids: ['m1'] }]] },
]

function job(action, payload = {}) {
  return { input: { action, ...payload } }
}

const kServerlessCases = [
  { name: 'health', call: () => cloudApi.health(), requests: [['POST', `${kJobPath}/runsync`, kJob, job('health')]],
    result: { status: 'ok' } },
  { name: 'createProject with the address', call: () => cloudApi.createProject('Ada', 'ada@example.com'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('create_project', { name: 'Ada', user_email: 'ada@example.com' })]],
    result: { id: 'project-1', name: 'Ada' } },
  { name: 'createProject without an address', call: () => cloudApi.createProject('Ada'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('create_project', { name: 'Ada' })]] },
  { name: 'upsertProfile', call: () => cloudApi.upsertProfile(kProfile),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('upsert_profile', kProfile)]] },
  { name: 'getProfile', call: () => cloudApi.getProfile('ada+x@example.com'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('get_profile', { email: 'ada+x@example.com' })]] },
  { name: 'ingestEmails', call: () => cloudApi.ingestEmails('proj+1', [kRecord]),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('ingest_emails', { project_id: 'proj+1', emails: [kRecord] })]] },
  { name: 'extractBatch queues the job and does not wait', call: () => cloudApi.extractBatch('proj+1'),
    requests: [['POST', `${kJobPath}/run`, kJob, job('extract_batch', { project_id: 'proj+1' })]],
    result: { task_id: 'job-1', status: 'running', progress: 0, total: 0 } },
  { name: 'extractStatus asks once', scenario: { extraction: [{ status: 'running', progress: 2, total: 5 }] },
    call: async () => { await cloudApi.extractBatch('proj+1'); return cloudApi.extractStatus('job-1') },
    requests: [['POST', `${kJobPath}/run`, kJob, job('extract_batch', { project_id: 'proj+1' })],
      ['GET', `${kJobPath}/status/job-1`, kStatus, undefined]],
    result: { task_id: 'job-1', status: 'running', progress: 2, total: 5, error: null, project_id: '' } },
  { name: 'consolidateHeuristics queues and polls', scenario: { consolidation: { rules: [] } },
    call: () => cloudApi.consolidateHeuristics('proj+1'),
    requests: [['POST', `${kJobPath}/run`, kJob, job('consolidate', { project_id: 'proj+1' })],
      ['GET', `${kJobPath}/status/job-1`, kStatus, undefined]], result: { rules: [] } },
  { name: 'getHeuristics', call: () => cloudApi.getHeuristics('proj+1'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('get_heuristics', { project_id: 'proj+1' })]] },
  { name: 'approveHeuristics', call: () => cloudApi.approveHeuristics('proj+1', ['r1']),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('approve_heuristics', { project_id: 'proj+1', rule_ids: ['r1'] })]] },
  { name: 'updateHeuristicRule carries the rule action as rule_action',
    call: () => cloudApi.updateHeuristicRule('proj+1', 'r1', 'when', 'then'),
    requests: [['POST', `${kJobPath}/runsync`, kJob,
      job('update_rule', { project_id: 'proj+1', rule_id: 'r1', condition: 'when', rule_action: 'then' })]] },
  { name: 'exportFaiss stays a REST request', call: () => cloudApi.exportFaiss('proj+1'),
    requests: [['POST', '/api/v1/export/faiss', kJson, { project_id: 'proj+1' }]] },
  { name: 'buildKelvane queues and polls; the inline archive reaches the caller',
    scenario: { build: { export_id: 'k-1', kelvane_zip_b64: 'UEsFBg==' }, jobs: { build_kelvane: [{ status: 'IN_QUEUE' }, { status: 'COMPLETED' }] } },
    call: () => cloudApi.buildKelvane(kBuild),
    requests: [['POST', `${kJobPath}/run`, kJob, job('build_kelvane', kBuild)],
      ['GET', `${kJobPath}/status/job-1`, kStatus, undefined], ['GET', `${kJobPath}/status/job-1`, kStatus, undefined]],
    result: { export_id: 'k-1', kelvane_zip_b64: 'UEsFBg==' } },
  { name: 'clearProjectEmails', call: () => cloudApi.clearProjectEmails('proj+1'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('clear_project_emails', { project_id: 'proj+1' })]] },
  { name: 'getKelvaneEarnings', call: () => cloudApi.getKelvaneEarnings('k+1'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('get_kelvane_earnings', { kelvane_id: 'k+1' })]] },
  { name: 'listKelvanes has no payload', scenario: { kelvanes: [] }, call: () => cloudApi.listKelvanes(),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('list_kelvanes')]], result: { kelvanes: [] } },
  { name: 'deleteKelvane', call: () => cloudApi.deleteKelvane('k+1'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('delete_kelvane', { kelvane_id: 'k+1' })]] },
  { name: 'downloadExport gives the REST address', call: async () => cloudApi.downloadExport('k+1'), requests: [],
    result: () => `${fake.apiUrl}/export/k+1/download` },
  { name: 'getProcessedMessageIds', call: () => cloudApi.getProcessedMessageIds('proj+1'),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('get_processed_message_ids', { project_id: 'proj+1' })]] },
  { name: 'markEmailsProcessed', call: () => cloudApi.markEmailsProcessed('proj+1', ['m1']),
    requests: [['POST', `${kJobPath}/runsync`, kJob, job('mark_emails_processed', { project_id: 'proj+1', message_ids: ['m1'] })]] },
]

test('pod operations', async (t) => {
  await useFake(fake, 'pod')
  assert.equal(isServerless(), false)
  for (const c of kPodCases) await t.test(c.name, () => run(c))
})

test('serverless operations', async (t) => {
  await useFake(fake, 'serverless')
  assert.equal(isServerless(), true)
  for (const c of kServerlessCases) await t.test(c.name, () => run(c))
})

test('health in pod mode: the body of an error status, no key', async () => {
  await useFake(fake, 'pod')
  fake.reset({ fail: { health: { status: 503, body: { status: 'down' } } } })
  assert.deepEqual(await cloudApi.health(), { status: 'down' })
  assert.deepEqual(fake.requests.map(summary), [['GET', '/health', {}, undefined]])
})

// The job's status word and output as an ExtractionStatus.
const kJobStatusCases = [
  { name: 'completed', reply: { status: 'COMPLETED', output: { progress: 4, total: 4, project_id: 'p' } },
    status: { status: 'done', progress: 4, total: 4, error: null, project_id: 'p' } },
  { name: 'failed', reply: { status: 'FAILED', output: { error: 'no clusters' } },
    status: { status: 'error', progress: 0, total: 0, error: 'no clusters', project_id: '' } },
  { name: 'not started: no output', reply: { status: 'IN_QUEUE' },
    status: { status: 'running', progress: 0, total: 0, error: null, project_id: '' } },
  { name: 'in progress', reply: { status: 'IN_PROGRESS', output: { progress: 1, total: 3 } },
    status: { status: 'running', progress: 1, total: 3, error: null, project_id: '' } },
  { name: 'any other word is running', reply: { status: 'CANCELLED', output: null },
    status: { status: 'running', progress: 0, total: 0, error: null, project_id: '' } },
]

test('serverless extraction status', async (t) => {
  await useFake(fake, 'serverless')
  for (const c of kJobStatusCases) {
    await t.test(c.name, async () => {
      fake.reset({ jobs: { extract_batch: [c.reply] } })
      const started = await cloudApi.extractBatch('p')
      assert.deepEqual(await cloudApi.extractStatus(started.task_id), { task_id: started.task_id, ...c.status })
    })
  }
})
