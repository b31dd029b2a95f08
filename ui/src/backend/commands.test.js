import { test, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { backendCommands as b } from './commands.js'

// A fake shell bridge: records each call and answers with a promise of its own, so a test can
// check that the wrapper hands that very promise back.
let calls
let answer
beforeEach(() => {
  calls = []
  answer = () => Promise.resolve(null)
  globalThis.window = {
    __VESTRIEL__: {
      invoke(name, args) {
        calls.push({ name, args })
        return answer(name, args)
      },
    },
  }
})

const mail = [{ id: 'a', from: '', to: [], cc: [], subject: 's', body: 'b' }]

// wrapper call -> command and argument object, in the module's order.
const kCases = [
  ['ingestMbox', () => b.ingestMbox('/tmp/x.mbox'), 'ingest_mbox', { path: '/tmp/x.mbox' }],
  ['connectImap', () => b.connectImap('imap.example.org', 993, 'u', 'p', 10), 'connect_imap',
    { host: 'imap.example.org', port: 993, username: 'u', password: 'p', limit: 10 }],
  ['connectImapOAuth', () => b.connectImapOAuth('gmail', 'me@example.org'), 'connect_imap_oauth',
    { provider: 'gmail', username: 'me@example.org' }],
  ['fetchOAuthEmails', () => b.fetchOAuthEmails('outlook'), 'fetch_oauth_emails', { provider: 'outlook' }],
  ['checkOAuthSession', () => b.checkOAuthSession('gmail'), 'check_oauth_session', { provider: 'gmail' }],
  ['signOutOAuth', () => b.signOutOAuth('outlook'), 'sign_out_oauth', { provider: 'outlook' }],
  ['setRawEmails', () => b.setRawEmails(mail), 'set_raw_emails', { emails: mail }],
  ['scrubEmails', () => b.scrubEmails(), 'scrub_emails', {}],
  ['getScrubbedEmails', () => b.getScrubbedEmails(), 'get_scrubbed_emails', {}],
  ['saveReviewedEmails', () => b.saveReviewedEmails(mail), 'save_reviewed_emails', { emails: mail }],
  ['saveInterrogationResults', () => b.saveInterrogationResults(mail), 'save_interrogation_results',
    { emails: mail }],
  ['deduplicateEmails', () => b.deduplicateEmails(), 'deduplicate_emails', {}],
  ['getDedupedEmails', () => b.getDedupedEmails(), 'get_deduped_emails', {}],
  ['checkModelStatus', () => b.checkModelStatus(), 'check_model_status', {}],
  ['downloadModel', () => b.downloadModel(), 'download_model', {}],
  ['checkNerModelStatus', () => b.checkNerModelStatus(), 'check_ner_model_status', {}],
  ['downloadNerModel', () => b.downloadNerModel(), 'download_ner_model', {}],
  ['embedEmails', () => b.embedEmails(), 'embed_emails', {}],
  ['clusterEmails', () => b.clusterEmails(), 'cluster_emails', {}],
  ['getClusterEmails', () => b.getClusterEmails(0), 'get_cluster_emails', { clusterId: 0 }],
  ['getClusterLabels', () => b.getClusterLabels(), 'get_cluster_labels', {}],
  ['updateSettings', () => b.updateSettings(true), 'update_settings', { nerEnabled: true }],
  ['classifyEmails', () => b.classifyEmails('Engineer', 'Finance'), 'classify_emails',
    { jobTitle: 'Engineer', industry: 'Finance' }],
  ['getEmailClassifications', () => b.getEmailClassifications(), 'get_email_classifications', {}],
  ['getAppConfig', () => b.getAppConfig(), 'get_app_config', {}],
]

test('every wrapper sends its command with exactly its argument keys', async (t) => {
  assert.deepEqual(Object.keys(b), kCases.map(([name]) => name))
  for (const [name, call, command, args] of kCases) {
    await t.test(name, () => {
      const reply = Promise.resolve({ reply: name })
      answer = () => reply
      assert.equal(call(), reply, 'the bridge promise is handed back as it is')
      assert.deepEqual(calls, [{ name: command, args }])
    })
  }
})

test('left-out optional parameters are not sent at all', () => {
  b.connectImap('h', 1, 'u', 'p')
  b.connectImapOAuth('gmail', 'me@example.org', undefined)
  b.fetchOAuthEmails('gmail')
  for (const { args } of calls) assert.equal('limit' in args, false)
  b.fetchOAuthEmails('gmail', 0)
  assert.deepEqual(calls.at(-1).args, { provider: 'gmail', limit: 0 })
})

test('classifyEmails sends null for a missing or empty value and anything else unchanged', async (t) => {
  const kClassify = [
    ['both left out', [], { jobTitle: null, industry: null }],
    ['empty texts', ['', ''], { jobTitle: null, industry: null }],
    ['nulls', [null, null], { jobTitle: null, industry: null }],
    ['undefined role, given industry', [undefined, 'Law'], { jobTitle: null, industry: 'Law' }],
    ['blanks are a value', [' ', '\t'], { jobTitle: ' ', industry: '\t' }],
    ['zero and false are values', [0, false], { jobTitle: 0, industry: false }],
  ]
  for (const [name, params, args] of kClassify) {
    await t.test(name, () => {
      calls = []
      b.classifyEmails(...params)
      assert.deepEqual(calls, [{ name: 'classify_emails', args }])
    })
  }
})

test('a failing command rejects with the backend string unchanged', async () => {
  answer = () => Promise.reject('Embed error: Model not downloaded. Download the model first.')
  await assert.rejects(b.embedEmails(), (e) => e === 'Embed error: Model not downloaded. Download the model first.')
})

test('two calls in flight each get their own reply', async () => {
  const pending = new Map()
  answer = (name) => new Promise((resolve) => pending.set(name, resolve))
  const deduped = b.getDedupedEmails()
  const labels = b.getEmailClassifications()
  pending.get('get_email_classifications')([{ label: 'work' }])
  pending.get('get_deduped_emails')([{ id: 'x' }])
  assert.deepEqual(await Promise.all([deduped, labels]), [[{ id: 'x' }], [{ label: 'work' }]])
})

test('without the shell bridge a call rejects with a string', async () => {
  delete globalThis.window
  await assert.rejects(b.scrubEmails(), (e) => typeof e === 'string' && e.includes('scrub_emails'))
})
