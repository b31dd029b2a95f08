// A fake of the cloud service for tests: both transports on one loopback port, the REST API
// under "/api/v1" and the RunPod serverless jobs under "/v2/{endpoint}". It answers CORS on
// every reply, follows a scripted scenario and logs every request (preflights aside).
//
// In-process:  const fake = await startFakeCloud({ scenario }); ... fake.requests ...; await fake.close()
// Standalone:  node testing/fake-cloud.mjs PORT   (control under "/__fake/": GET requests,
//              PUT scenario with a JSON body, POST reset)
//
// A scenario is plain JSON; every key is optional:
//   fail:          { NAME: { status, body } }  answer the route or action NAME with that status
//                  and body (a text as is, anything else as JSON). NAME is the serverless
//                  action name, which also names the REST route of the same operation
//                  ("extract_status" for the REST status route, "job_status" for the job
//                  status route, "download" for the export download).
//   runsync:       { ACTION: reply }  the whole "runsync" reply for ACTION
//   extraction:    [ { status, progress, total, error } ]  replies of successive extraction
//                  status requests, the last one repeated; serverless jobs follow it too
//   jobs:          { ACTION: [ { status, output } | { http, body } ] }  successive status
//                  replies of a queued job, the last one repeated; a "COMPLETED" entry
//                  without output carries the action's result
//   consolidation, build, kelvanes, earnings: the replies of those operations
//   download:      base64 of the bytes the export download serves

import http from 'node:http'
import { pathToFileURL } from 'node:url'

const kCorsHeaders = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type, X-API-Key, Authorization',
  'Access-Control-Max-Age': '600',
}

const kDefaultConsolidation = {
  rules: [{ id: 'rule-1', condition: 'a client asks for a quote', action: 'answer within a day', confidence: 0.9 }],
  memories: [],
  opinions: [],
  communication_style: {},
}

// The REST routes: method, path pattern, operation name.
const kRoutes = [
  ['POST', /^\/projects$/, 'create_project'],
  ['PUT', /^\/profile$/, 'upsert_profile'],
  ['GET', /^\/profile\/([^/]+)$/, 'get_profile'],
  ['POST', /^\/emails\/ingest$/, 'ingest_emails'],
  ['POST', /^\/extract\/batch$/, 'extract_batch'],
  ['GET', /^\/extract\/status\/([^/]+)$/, 'extract_status'],
  ['POST', /^\/heuristics\/consolidate$/, 'consolidate'],
  ['PUT', /^\/heuristics\/([^/]+)\/approve$/, 'approve_heuristics'],
  ['PUT', /^\/heuristics\/([^/]+)\/rules\/([^/]+)$/, 'update_rule'],
  ['GET', /^\/heuristics\/([^/]+)$/, 'get_heuristics'],
  ['POST', /^\/export\/faiss$/, 'export_faiss'],
  ['GET', /^\/export\/([^/]+)\/download$/, 'download'],
  ['POST', /^\/kelvane\/build$/, 'build_kelvane'],
  ['DELETE', /^\/projects\/([^/]+)\/emails$/, 'clear_project_emails'],
  ['GET', /^\/kelvane\/([^/]+)\/earnings$/, 'get_kelvane_earnings'],
  ['GET', /^\/kelvanes$/, 'list_kelvanes'],
  ['DELETE', /^\/kelvane\/([^/]+)$/, 'delete_kelvane'],
  ['GET', /^\/projects\/([^/]+)\/processed-message-ids$/, 'get_processed_message_ids'],
  ['POST', /^\/projects\/([^/]+)\/processed-message-ids$/, 'mark_emails_processed'],
]

// Where a REST route carries an id in its path, the key it has in a job's input.
const kPathKeys = {
  get_profile: ['email'],
  extract_status: ['task_id'],
  approve_heuristics: ['project_id'],
  update_rule: ['project_id', 'rule_id'],
  get_heuristics: ['project_id'],
  download: ['export_id'],
  clear_project_emails: ['project_id'],
  get_kelvane_earnings: ['kelvane_id'],
  delete_kelvane: ['kelvane_id'],
  get_processed_message_ids: ['project_id'],
  mark_emails_processed: ['project_id'],
}

class FakeCloud {
  constructor(scenario) {
    this.requests = []
    this.onRequest = null // called with each log entry before the reply is written
    this.origin = ''
    this.reset(scenario)
  }

  reset(scenario = {}) {
    this.scenario = scenario
    this.requests.length = 0
    this.counters = new Map()
    this.jobs = new Map()
    this.extractionPolls = 0
    this.processed = new Map()
  }

  // Ids count per kind from 1 after each reset: "project-1", "job-1", "task-1", "sync-1".
  nextId(prefix) {
    const n = (this.counters.get(prefix) ?? 0) + 1
    this.counters.set(prefix, n)
    return `${prefix}-${n}`
  }

  extractionEntry(index) {
    const sequence = this.scenario.extraction ?? [{ status: 'done', progress: 1, total: 1 }]
    return sequence[Math.min(index, sequence.length - 1)]
  }

  // The result of an operation, shared by both transports.
  result(name, input) {
    const s = this.scenario
    switch (name) {
      case 'health': return { status: 'ok' }
      case 'create_project': return { id: this.nextId('project'), name: input.name }
      case 'upsert_profile': return { status: 'ok' }
      case 'get_profile': return { email: input.email }
      case 'ingest_emails': return { project_id: input.project_id, ingested: (input.emails ?? []).length }
      case 'extract_batch': {
        const first = this.extractionEntry(0)
        return { task_id: this.nextId('task'), status: 'running', progress: 0, total: first.total ?? 0, error: null,
          project_id: input.project_id }
      }
      case 'extract_status': {
        const entry = this.extractionEntry(this.extractionPolls++)
        return { task_id: input.task_id, error: null, project_id: 'project-1', ...entry }
      }
      case 'consolidate': return s.consolidation ?? kDefaultConsolidation
      case 'get_heuristics': return { rules: (s.consolidation ?? kDefaultConsolidation).rules ?? [] }
      case 'approve_heuristics': return { approved: (input.rule_ids ?? []).length }
      case 'update_rule': return { id: input.rule_id, condition: input.condition, action: input.action ?? input.rule_action }
      case 'export_faiss': return { export_id: 'export-1' }
      case 'build_kelvane': return s.build ?? { export_id: 'kelvane-1', num_vectors: 3, dimension: 384, version: '1',
        download_url: `${this.origin}/api/v1/export/kelvane-1/download` }
      case 'clear_project_emails': return { deleted: true }
      case 'get_kelvane_earnings': return s.earnings ?? { currency: 'USD', total_earned: 0, total_queries: 0, sessions: [] }
      case 'list_kelvanes': return { kelvanes: s.kelvanes ?? [] }
      case 'delete_kelvane': return { deleted: true }
      case 'get_processed_message_ids': return { message_ids: this.processed.get(input.project_id) ?? [] }
      case 'mark_emails_processed': {
        const ids = [...(this.processed.get(input.project_id) ?? []), ...(input.message_ids ?? [])]
        this.processed.set(input.project_id, ids)
        return { marked: (input.message_ids ?? []).length }
      }
      default: return undefined
    }
  }

  // The status replies of a queued job, in order.
  jobSequence(job) {
    const scripted = this.scenario.jobs?.[job.action]
    if (scripted) return scripted
    if (job.action === 'extract_batch') {
      const sequence = this.scenario.extraction ?? [{ status: 'done', progress: 1, total: 1 }]
      return sequence.map((entry) => {
        if (entry.status === 'done') return { status: 'COMPLETED', output: { progress: entry.progress, total: entry.total } }
        if (entry.status === 'error') return { status: 'FAILED', output: { error: entry.error ?? null } }
        return { status: 'IN_PROGRESS', output: { progress: entry.progress, total: entry.total } }
      })
    }
    return [{ status: 'COMPLETED' }]
  }

  jobStatus(id) {
    const job = this.jobs.get(id)
    if (!job) return { status: 404, body: `no job ${id}` }
    const sequence = this.jobSequence(job)
    const entry = sequence[Math.min(job.polls++, sequence.length - 1)]
    if (entry.http !== undefined) return { status: entry.http, body: entry.body ?? '' }
    const reply = { id, ...entry }
    if (entry.status === 'COMPLETED' && !('output' in entry)) reply.output = this.result(job.action, job.input)
    return { status: 200, body: reply }
  }

  // Routes a logged request to { status, body, type? }.
  answer(entry) {
    const fail = (name) => this.scenario.fail?.[name]
    const rest = entry.path.startsWith('/api/v1') ? entry.path.slice('/api/v1'.length) : null
    if (entry.path === '/health' && entry.method === 'GET') return fail('health') ?? { status: 200, body: this.result('health', {}) }
    if (rest !== null) {
      for (const [method, pattern, name] of kRoutes) {
        const match = method === entry.method ? pattern.exec(rest) : null
        if (!match) continue
        entry.transport = 'pod'
        entry.action = name
        const failure = fail(name)
        if (failure) return failure
        const input = { ...(typeof entry.body === 'object' && entry.body !== null ? entry.body : {}) }
        for (const [i, key] of (kPathKeys[name] ?? []).entries()) input[key] = decodeURIComponent(match[i + 1])
        if (name === 'download') {
          return { status: 200, body: Buffer.from(this.scenario.download ?? '', 'base64'), type: 'application/zip' }
        }
        return { status: 200, body: this.result(name, input) }
      }
      return { status: 404, body: `no route ${entry.method} ${entry.path}` }
    }
    const serverless = /^\/v2\/([^/]+)\/(runsync|run|status\/([^/]+))$/.exec(entry.path)
    if (serverless) {
      entry.transport = 'serverless'
      entry.endpoint = serverless[1]
      if (serverless[3] !== undefined) {
        entry.action = 'job_status'
        if (entry.method !== 'GET') return { status: 405, body: 'GET only' }
        return fail('job_status') ?? this.jobStatus(decodeURIComponent(serverless[3]))
      }
      const input = entry.body?.input
      if (entry.method !== 'POST' || typeof input !== 'object' || input === null) {
        return { status: 400, body: 'expected POST with {"input": {...}}' }
      }
      entry.action = input.action
      const failure = fail(input.action)
      if (failure) return failure
      if (serverless[2] === 'run') {
        const id = this.nextId('job')
        this.jobs.set(id, { action: input.action, input, polls: 0 })
        return { status: 200, body: { id, status: 'IN_QUEUE' } }
      }
      const scripted = this.scenario.runsync?.[input.action]
      if (scripted !== undefined) return { status: 200, body: scripted }
      const output = this.result(input.action, input)
      return { status: 200, body: { id: this.nextId('sync'), status: 'COMPLETED', output } }
    }
    return { status: 404, body: `no route ${entry.method} ${entry.path}` }
  }

  control(method, path, body) {
    if (method === 'GET' && path === '/__fake/requests') return { status: 200, body: this.requests }
    if (method === 'PUT' && path === '/__fake/scenario') {
      this.reset(typeof body === 'object' && body !== null ? body : {})
      return { status: 200, body: { ok: true } }
    }
    if (method === 'POST' && path === '/__fake/reset') {
      this.reset({})
      return { status: 200, body: { ok: true } }
    }
    return { status: 404, body: `no control route ${method} ${path}` }
  }

  async handle(request, response) {
    const chunks = []
    for await (const chunk of request) chunks.push(chunk)
    const text = Buffer.concat(chunks).toString('utf8')
    let body = text
    if (text !== '') {
      try { body = JSON.parse(text) } catch { body = text }
    }
    const path = new URL(request.url, 'http://fake').pathname
    let reply
    if (request.method === 'OPTIONS') {
      reply = { status: 204, body: '' }
    } else if (path.startsWith('/__fake/')) {
      reply = this.control(request.method, path, body)
    } else {
      const entry = { method: request.method, path, url: request.url, headers: { ...request.headers }, body: text === '' ? undefined : body }
      this.requests.push(entry)
      reply = this.answer(entry)
      if (this.onRequest) await this.onRequest(entry)
    }
    write(response, reply)
  }
}

function write(response, { status, body, type }) {
  let payload = body
  let contentType = type
  if (Buffer.isBuffer(body)) {
    contentType ??= 'application/octet-stream'
  } else if (typeof body === 'string') {
    contentType ??= 'text/plain; charset=utf-8'
  } else {
    payload = JSON.stringify(body)
    contentType ??= 'application/json'
  }
  response.writeHead(status, { ...kCorsHeaders, 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(payload) })
  response.end(payload)
}

export async function startFakeCloud({ port = 0, scenario = {} } = {}) {
  const fake = new FakeCloud(scenario)
  const server = http.createServer((request, response) => {
    fake.handle(request, response).catch((error) => {
      if (!response.headersSent) write(response, { status: 500, body: `fake cloud: ${error.message}` })
      else response.destroy()
    })
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  fake.port = server.address().port
  fake.origin = `http://127.0.0.1:${fake.port}`
  fake.apiUrl = `${fake.origin}/api/v1`
  fake.close = () => new Promise((resolve) => {
    server.closeAllConnections()
    server.close(() => resolve())
  })
  return fake
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const port = Number(process.argv[2])
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node testing/fake-cloud.mjs PORT')
    process.exit(2)
  }
  const fake = await startFakeCloud({ port })
  console.log(`fake cloud listening on ${fake.origin}`)
  const stop = () => fake.close().then(() => process.exit(0))
  process.on('SIGTERM', stop)
  process.on('SIGINT', stop)
}
