// runCloudPipeline: takes the reviewed, scrubbed messages and the profile through the cloud
// service and brings back the built knowledge base. Steps run one after another; the stage
// callback hears of each before its request. The first failure ends the run with its error;
// nothing is retried or undone.

import { cloudApi } from './api.js'
import { clock } from './transport.js'

const kExtractionPollInterval = 3000

function present(value) {
  return value === undefined || value === null ? undefined : value
}

function cloudProfile(userDetails, cost) {
  return {
    email: userDetails.email,
    name: userDetails.name,
    role: present(userDetails.role),
    industry: present(userDetails.industry),
    description: present(userDetails.description),
    rate_per_query: present(cost?.rate),
    currency: cost ? present(cost.currency) : undefined,
  }
}

// Copy recipients and the local ids never leave the machine, and neither does the personal
// data a redaction removed: each redaction goes up with an empty `original`.
function uploadRecord(email) {
  return {
    from_addr: email.from_scrubbed,
    to_addrs: email.to_scrubbed,
    subject: email.subject_scrubbed,
    body: email.body_scrubbed,
    date: email.date,
    pii_replacements: (email.pii_replacements ?? []).map((redaction) => ({
      original: '',
      replacement: redaction.replacement,
      category: redaction.category,
      start: redaction.start,
      end: redaction.end,
    })),
  }
}

// Polls without a limit of time or requests; the first status request follows at once.
async function awaitExtraction(taskId, onStage) {
  for (;;) {
    const status = await cloudApi.extractStatus(taskId)
    if (status?.status === 'done') return
    if (status?.status === 'error') {
      const text = status.error
      throw new Error(typeof text === 'string' && text !== '' ? text : 'Extraction failed')
    }
    onStage('extracting', `Extracting knowledge (${status?.progress}/${status?.total} clusters)`)
    await clock.sleep(kExtractionPollInterval)
  }
}

function buildRequest(projectId, consolidation, userDetails, cost) {
  return {
    project_id: projectId,
    rules: (consolidation?.rules ?? []).map((rule) => ({
      condition: rule.condition,
      action: rule.action,
      confidence: rule.confidence,
    })),
    memories: consolidation?.memories ?? [],
    opinions: consolidation?.opinions ?? [],
    communication_style: consolidation?.communication_style ?? {},
    user_details: {
      role: userDetails.role ?? '',
      industry: userDetails.industry ?? '',
      description: userDetails.description ?? '',
    },
    cost: present(cost),
  }
}

export async function runCloudPipeline(input, onStage) {
  const { projectName, emails, userDetails, cost } = input

  onStage('uploading', 'Syncing profile...')
  await cloudApi.upsertProfile(cloudProfile(userDetails, cost))

  onStage('uploading', 'Creating project...')
  const project = await cloudApi.createProject(projectName, userDetails.email)
  const projectId = project?.id

  onStage('uploading', 'Uploading emails...')
  await cloudApi.ingestEmails(projectId, emails.map(uploadRecord))

  onStage('extracting', 'Starting extraction...')
  const extraction = await cloudApi.extractBatch(projectId)
  await awaitExtraction(extraction?.task_id, onStage)

  onStage('consolidating', 'Consolidating knowledge...')
  const consolidation = await cloudApi.consolidateHeuristics(projectId)

  onStage('approving', 'Approving rules...')
  const ruleIds = (consolidation?.rules ?? []).map((rule) => rule.id)
  if (ruleIds.length > 0) await cloudApi.approveHeuristics(projectId, ruleIds)

  onStage('building', 'Building FAISS kelvane...')
  const built = await cloudApi.buildKelvane(buildRequest(projectId, consolidation, userDetails, cost))

  return {
    projectId,
    exportId: built?.export_id,
    numVectors: built?.num_vectors,
    dimension: built?.dimension,
    version: built?.version,
    downloadUrl: built?.download_url,
    kelvaneZipB64: present(built?.kelvane_zip_b64),
  }
}
