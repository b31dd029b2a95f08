// The progress record and its operations, as pure functions from the current record to a new
// one. The provider applies them to the record as it is when they take effect, so calls that
// finish in any order never undo each other.

export const PROGRESS_KEY = 'vestriel-progress'

export function initialProgress() {
  return {
    profile: null,
    connectedAccounts: [],
    accumulatedEmails: [],
    projectId: null,
    buildComplete: false,
    kelvaneResult: null,
  }
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// A saved text gives the initial record with every top-level member of the saved value put
// over it as it is, unknown members included (they are written back): an array's members are
// its elements by index, and a text, number, true, false or null has none. The record never
// writes `accumulatedEmails`, but one found in the text is taken like any other member.
// Anything unreadable gives the initial record.
export function loadProgress(text) {
  if (typeof text !== 'string' || text === '') return initialProgress()
  let saved
  try {
    saved = JSON.parse(text)
  } catch {
    return initialProgress()
  }
  if (typeof saved !== 'object' || saved === null) return initialProgress()
  return Object.assign(initialProgress(), saved)
}

// The saved form: the record without the gathered messages and without the inline archive,
// named members first in their fixed order, then whatever else the record carries.
export function savedProgressText(record) {
  const {
    profile, connectedAccounts, accumulatedEmails: _memoryOnly, projectId, buildComplete,
    kelvaneResult, ...others
  } = record
  let result = kelvaneResult
  if (isPlainObject(kelvaneResult)) {
    const { kelvaneZipB64: _inline, ...rest } = kelvaneResult
    result = rest
  }
  return JSON.stringify({ profile, connectedAccounts, projectId, buildComplete, kelvaneResult: result, ...others })
}

export function setProfile(record, profile) {
  return { ...record, profile }
}

// An account is known by its exact address; adding it again moves it to the end.
export function addConnectedAccount(record, account) {
  const others = record.connectedAccounts.filter((a) => a.email !== account.email)
  return { ...record, connectedAccounts: [...others, account] }
}

// The account's messages stay gathered: they still go into the next build.
export function removeConnectedAccount(record, email) {
  return { ...record, connectedAccounts: record.connectedAccounts.filter((a) => a.email !== email) }
}

function messageId(email) {
  return email.message_id ?? ''
}

// Repeats are judged against the messages held before the call only; messages of one batch
// are not compared with each other.
export function addEmails(record, emails) {
  const held = new Set(record.accumulatedEmails.map(messageId))
  const fresh = emails.filter((e) => !held.has(messageId(e)))
  return { ...record, accumulatedEmails: [...record.accumulatedEmails, ...fresh] }
}

export function setProjectId(record, projectId) {
  return { ...record, projectId }
}

export function setBuildComplete(record, buildComplete) {
  return { ...record, buildComplete }
}

export function setKelvaneResult(record, kelvaneResult) {
  return { ...record, kelvaneResult }
}

export function clearKelvaneResult(record) {
  return { ...record, kelvaneResult: null }
}
