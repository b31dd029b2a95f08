// cloudApi: one method per operation of the cloud service. Each call picks its transport
// anew with isServerless(): a RunPod job whose input names an action, or a REST request under
// `apiUrl`. Ids go into paths unchanged, except the e-mail address of getProfile. Failures
// reach the caller with the transport's texts; nothing is caught here.

import {
  getApiUrl,
  isServerless,
  podRequest,
  pollServerlessJob,
  serverlessCall,
  serverlessStatus,
} from './transport.js'

function withBody(method, body) {
  return { method, body: JSON.stringify(body) }
}

function pod(method, path, body) {
  return podRequest(path, body === undefined ? { method } : withBody(method, body))
}

async function queuedJob(action, payload) {
  const job = await serverlessCall(action, payload, 'run')
  return pollServerlessJob(job?.id)
}

const kExtractionStatus = { COMPLETED: 'done', FAILED: 'error' }

function extractionStatusOfJob(taskId, reply) {
  const output = reply?.output ?? {}
  return {
    task_id: taskId,
    status: kExtractionStatus[reply?.status] ?? 'running',
    progress: output.progress ?? 0,
    total: output.total ?? 0,
    error: output.error ?? null,
    project_id: output.project_id ?? '',
  }
}

export const cloudApi = {
  // The health probe sits beside the API, not under it, and carries no key.
  async health() {
    if (isServerless()) return serverlessCall('health')
    const response = await fetch(`${getApiUrl().replace('/api/v1', '')}/health`)
    return response.json()
  },

  // The service learns the owner's address only in serverless mode.
  createProject(name, userEmail) {
    if (isServerless()) return serverlessCall('create_project', { name, user_email: userEmail || undefined })
    return pod('POST', '/projects', { name })
  },

  upsertProfile(profile) {
    if (isServerless()) return serverlessCall('upsert_profile', profile)
    return pod('PUT', '/profile', profile)
  },

  getProfile(email) {
    if (isServerless()) return serverlessCall('get_profile', { email })
    return pod('GET', `/profile/${encodeURIComponent(email)}`)
  },

  ingestEmails(projectId, records) {
    if (isServerless()) return serverlessCall('ingest_emails', { project_id: projectId, emails: records })
    return pod('POST', '/emails/ingest', { project_id: projectId, emails: records })
  },

  // Serverless: the job is only queued; its progress comes from extractStatus.
  async extractBatch(projectId) {
    if (!isServerless()) return pod('POST', '/extract/batch', { project_id: projectId })
    const job = await serverlessCall('extract_batch', { project_id: projectId }, 'run')
    return { task_id: job?.id, status: 'running', progress: 0, total: 0 }
  },

  async extractStatus(taskId) {
    if (!isServerless()) return pod('GET', `/extract/status/${taskId}`)
    return extractionStatusOfJob(taskId, await serverlessStatus(taskId))
  },

  consolidateHeuristics(projectId) {
    if (isServerless()) return queuedJob('consolidate', { project_id: projectId })
    return pod('POST', '/heuristics/consolidate', { project_id: projectId })
  },

  getHeuristics(projectId) {
    if (isServerless()) return serverlessCall('get_heuristics', { project_id: projectId })
    return pod('GET', `/heuristics/${projectId}`)
  },

  approveHeuristics(projectId, ruleIds) {
    if (isServerless()) return serverlessCall('approve_heuristics', { project_id: projectId, rule_ids: ruleIds })
    return pod('PUT', `/heuristics/${projectId}/approve`, { rule_ids: ruleIds })
  },

  // The job input's `action` names the operation, so the rule's action text travels as
  // `rule_action` in serverless mode.
  updateHeuristicRule(projectId, ruleId, condition, action) {
    if (isServerless()) {
      return serverlessCall('update_rule', { project_id: projectId, rule_id: ruleId, condition, rule_action: action })
    }
    return pod('PUT', `/heuristics/${projectId}/rules/${ruleId}`, { condition, action })
  },

  // The export is a REST request in both modes.
  exportFaiss(projectId) {
    return pod('POST', '/export/faiss', { project_id: projectId })
  },

  buildKelvane(request) {
    if (isServerless()) return queuedJob('build_kelvane', request)
    return pod('POST', '/kelvane/build', request)
  },

  clearProjectEmails(projectId) {
    if (isServerless()) return serverlessCall('clear_project_emails', { project_id: projectId })
    return pod('DELETE', `/projects/${projectId}/emails`)
  },

  getKelvaneEarnings(kelvaneId) {
    if (isServerless()) return serverlessCall('get_kelvane_earnings', { kelvane_id: kelvaneId })
    return pod('GET', `/kelvane/${kelvaneId}/earnings`)
  },

  listKelvanes() {
    if (isServerless()) return serverlessCall('list_kelvanes')
    return pod('GET', '/kelvanes')
  },

  deleteKelvane(kelvaneId) {
    if (isServerless()) return serverlessCall('delete_kelvane', { kelvane_id: kelvaneId })
    return pod('DELETE', `/kelvane/${kelvaneId}`)
  },

  // Only the address: the Done page fetches it itself, from the REST API in both modes.
  downloadExport(id) {
    return `${getApiUrl()}/export/${id}/download`
  },

  getProcessedMessageIds(projectId) {
    if (isServerless()) return serverlessCall('get_processed_message_ids', { project_id: projectId })
    return pod('GET', `/projects/${projectId}/processed-message-ids`)
  },

  markEmailsProcessed(projectId, messageIds) {
    if (isServerless()) {
      return serverlessCall('mark_emails_processed', { project_id: projectId, message_ids: messageIds })
    }
    return pod('POST', `/projects/${projectId}/processed-message-ids`, { message_ids: messageIds })
  },
}
