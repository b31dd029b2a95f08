// The cloud client's lower layer: where the cloud service is and how to reach it, the two
// transports ("pod": REST under `apiUrl`; "serverless": RunPod jobs on one endpoint) and the
// routine that takes the settings from the backend's configuration.
//
// Every request routine fails with an Error whose message is the text a page shows. Nothing
// is retried and no request has a time limit of its own; a failure below HTTP is the
// webview's own network error.

import { serverlessOrigin } from './serverless_origin.js'

const kDefaultApiUrl = 'http://localhost:8000/api/v1'

export const kPollInterval = 3000
export const kPollLimit = 600000

// The client state: set once by applyAppConfig at start, read by every request.
const state = {
  backendMode: 'pod',
  apiUrl: kDefaultApiUrl,
  runpodEndpointId: '',
  runpodApiKey: '',
  apiKey: '',
}

// The time source and the wait of the polling loops, replaced by a fake clock in tests.
export const clock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
}

export function getApiUrl() {
  return state.apiUrl
}

export function isServerless() {
  return state.backendMode === 'serverless' && state.runpodEndpointId !== '' && state.runpodApiKey !== ''
}

function serverlessBaseUrl() {
  return `${serverlessOrigin}/v2/${state.runpodEndpointId}`
}

function isSuccess(status) {
  return status >= 200 && status <= 299
}

export async function podRequest(path, options = {}) {
  const headers = {}
  if (options.body !== undefined) headers['Content-Type'] = 'application/json'
  if (state.apiKey !== '') headers['X-API-Key'] = state.apiKey
  const response = await fetch(state.apiUrl + path, {
    method: options.method ?? 'GET',
    headers,
    body: options.body,
  })
  if (!isSuccess(response.status)) {
    const text = await response.text()
    throw new Error(`API error: ${response.status} ${text}`)
  }
  return response.json()
}

function failedJobDetail(reply) {
  const error = reply?.output?.error
  return JSON.stringify(error !== undefined && error !== null ? error : reply)
}

export async function serverlessCall(action, payload = {}, kind = 'runsync') {
  const response = await fetch(`${serverlessBaseUrl()}/${kind}`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${state.runpodApiKey}`,
    },
    // JSON.stringify leaves out keys whose value is undefined.
    body: JSON.stringify({ input: { action, ...payload } }),
  })
  if (!isSuccess(response.status)) {
    const text = await response.text()
    throw new Error(`RunPod error: ${response.status} ${text}`)
  }
  const reply = await response.json()
  if (kind === 'run') return reply
  if (reply?.status === 'FAILED') throw new Error(`RunPod job failed: ${failedJobDetail(reply)}`)
  return reply?.output
}

// One status request for a queued job; the parsed reply.
export async function serverlessStatus(jobId) {
  const response = await fetch(`${serverlessBaseUrl()}/status/${jobId}`, {
    method: 'GET',
    headers: { Authorization: `Bearer ${state.runpodApiKey}` },
  })
  if (!isSuccess(response.status)) throw new Error(`RunPod status error: ${response.status}`)
  return response.json()
}

// The time is tested before each request, never after a reply: a late reply is still used,
// and a wait that ends past the limit sends nothing more. A timed-out job is not cancelled.
export async function pollServerlessJob(jobId, interval = kPollInterval, limit = kPollLimit) {
  const start = clock.now()
  while (clock.now() - start < limit) {
    const reply = await serverlessStatus(jobId)
    if (reply?.status === 'COMPLETED') return reply.output
    if (reply?.status === 'FAILED') throw new Error(`RunPod job failed: ${failedJobDetail(reply)}`)
    await clock.sleep(interval)
  }
  throw new Error('RunPod job timed out')
}

function isNonEmptyText(value) {
  return typeof value === 'string' && value !== ''
}

// Never fails: without a usable reply the state stays as it was and nothing is returned.
export async function applyAppConfig(reply) {
  try {
    const config = reply ?? (await window.__VESTRIEL__.invoke('get_app_config', {}))
    if (config === null || typeof config !== 'object' || Array.isArray(config)) return undefined
    state.backendMode = config.backend_mode
    state.apiUrl = config.api_url
    if (isNonEmptyText(config.runpod_endpoint_id)) state.runpodEndpointId = config.runpod_endpoint_id
    if (isNonEmptyText(config.runpod_api_key)) state.runpodApiKey = config.runpod_api_key
    if (isNonEmptyText(config.api_key)) state.apiKey = config.api_key
    return config
  } catch {
    return undefined
  }
}
