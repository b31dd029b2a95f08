// One wrapper per backend command. Each makes exactly one bridge call and hands back the
// bridge's promise untouched: replies are not converted and rejections (strings) pass through.
import { invoke } from './bridge.js'

// The backend reads null as "keep the stored value"; an empty text means the same to the user.
function textOrNull(value) {
  return value === undefined || value === null || value === '' ? null : value
}

export const backendCommands = {
  ingestMbox: (path) => invoke('ingest_mbox', { path }),
  connectImap: (host, port, username, password, limit) =>
    invoke('connect_imap', { host, port, username, password, limit }),
  connectImapOAuth: (provider, username, limit) =>
    invoke('connect_imap_oauth', { provider, username, limit }),
  fetchOAuthEmails: (provider, limit) => invoke('fetch_oauth_emails', { provider, limit }),
  checkOAuthSession: (provider) => invoke('check_oauth_session', { provider }),
  signOutOAuth: (provider) => invoke('sign_out_oauth', { provider }),
  setRawEmails: (emails) => invoke('set_raw_emails', { emails }),
  scrubEmails: () => invoke('scrub_emails', {}),
  getScrubbedEmails: () => invoke('get_scrubbed_emails', {}),
  saveReviewedEmails: (emails) => invoke('save_reviewed_emails', { emails }),
  saveInterrogationResults: (emails) => invoke('save_interrogation_results', { emails }),
  deduplicateEmails: () => invoke('deduplicate_emails', {}),
  getDedupedEmails: () => invoke('get_deduped_emails', {}),
  checkModelStatus: () => invoke('check_model_status', {}),
  downloadModel: () => invoke('download_model', {}),
  checkNerModelStatus: () => invoke('check_ner_model_status', {}),
  downloadNerModel: () => invoke('download_ner_model', {}),
  embedEmails: () => invoke('embed_emails', {}),
  clusterEmails: () => invoke('cluster_emails', {}),
  getClusterEmails: (clusterId) => invoke('get_cluster_emails', { clusterId }),
  getClusterLabels: () => invoke('get_cluster_labels', {}),
  updateSettings: (nerEnabled) => invoke('update_settings', { nerEnabled }),
  classifyEmails: (jobTitle, industry) =>
    invoke('classify_emails', { jobTitle: textOrNull(jobTitle), industry: textOrNull(industry) }),
  getEmailClassifications: () => invoke('get_email_classifications', {}),
  getAppConfig: () => invoke('get_app_config', {}),
}
