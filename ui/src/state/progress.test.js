import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
  initialProgress, loadProgress, savedProgressText, setProfile, addConnectedAccount,
  removeConnectedAccount, addEmails, setProjectId, setBuildComplete, setKelvaneResult,
  clearKelvaneResult,
} from './progress.js'

const kInitialText = '{"profile":null,"connectedAccounts":[],"projectId":null,"buildComplete":false,"kelvaneResult":null}'

const mail = (id, messageId) => ({ id, from: '', to: [], cc: [], subject: '', body: '', message_id: messageId })
const ids = (record) => record.accumulatedEmails.map((e) => e.id)
const account = (email, emailCount = 1) => ({ provider: 'gmail', email, status: 'connected', emailCount })

test('loading a saved text', async (t) => {
  const profile = { name: 'Ada', email: 'ada@example.org' }
  const kCases = [
    ['nothing stored', null, initialProgress()],
    ['empty text', '', initialProgress()],
    ['not JSON', '{"profile":', initialProgress()],
    ['an array lays its elements over by index', '[1,2]', { ...initialProgress(), 0: 1, 1: 2 }],
    ['JSON null', 'null', initialProgress()],
    ['a text has no members', '"profile"', initialProgress()],
    ['a number has no members', '5', initialProgress()],
    ['true has no members', 'true', initialProgress()],
    ['only a profile', JSON.stringify({ profile }), { ...initialProgress(), profile }],
    ['unknown members are carried along', '{"buildComplete":true,"theme":"dark"}',
      { ...initialProgress(), buildComplete: true, theme: 'dark' }],
    ['values are taken without checks', '{"connectedAccounts":"x"}', { ...initialProgress(), connectedAccounts: 'x' }],
    ['a saved member replaces the initial value whole', '{"kelvaneResult":{"exportId":"e1"}}',
      { ...initialProgress(), kelvaneResult: { exportId: 'e1' } }],
    ['a saved accumulatedEmails member is taken like any other',
      '{"buildComplete":true,"accumulatedEmails":[{"id":"a"}]}',
      { ...initialProgress(), buildComplete: true, accumulatedEmails: [{ id: 'a' }] }],
  ]
  for (const [name, text, record] of kCases) {
    await t.test(name, () => assert.deepEqual(loadProgress(text), record))
  }
})

test('the saved text', async (t) => {
  const result = { exportId: 'e1', numVectors: 3, kelvaneZipB64: 'UEsDBA==', dimension: 384, version: 1, downloadUrl: '/x' }
  const kCases = [
    ['the initial record', initialProgress(), kInitialText],
    ['members in their order, no messages, no inline archive, unknown members last',
      { theme: 'dark', ...addEmails(initialProgress(), [mail('a', 'm1')]), buildComplete: true, kelvaneResult: result },
      '{"profile":null,"connectedAccounts":[],"projectId":null,"buildComplete":true,' +
      '"kelvaneResult":{"exportId":"e1","numVectors":3,"dimension":384,"version":1,"downloadUrl":"/x"},"theme":"dark"}'],
    ['absent profile fields are not written',
      setProfile(initialProgress(), { name: 'Ada', email: 'a@x', role: undefined, ratePerQuery: undefined }),
      '{"profile":{"name":"Ada","email":"a@x"},"connectedAccounts":[],"projectId":null,"buildComplete":false,"kelvaneResult":null}'],
  ]
  for (const [name, record, text] of kCases) {
    await t.test(name, () => assert.equal(savedProgressText(record), text))
  }
  await t.test('the inline archive stays in memory', () => {
    const record = setKelvaneResult(initialProgress(), result)
    savedProgressText(record)
    assert.equal(record.kelvaneResult.kelvaneZipB64, 'UEsDBA==')
  })
  await t.test('a restart keeps accounts and the build flag, not the messages or the archive', () => {
    let record = addConnectedAccount(initialProgress(), account('a@x', 7))
    record = setBuildComplete(addEmails(record, [mail('a', 'm1')]), true)
    record = setKelvaneResult(record, result)
    const { kelvaneZipB64: _, ...stored } = result
    assert.deepEqual(loadProgress(savedProgressText(record)), {
      ...initialProgress(), connectedAccounts: [account('a@x', 7)], buildComplete: true, kelvaneResult: stored,
    })
  })
})

test('addEmails', async (t) => {
  const kCases = [
    ['appends new messages in order', [], [mail('a', 'm1'), mail('b', 'm2')], ['a', 'b']],
    ['drops messages already held', [mail('a', 'm1')], [mail('b', 'm1'), mail('c', 'm2')], ['a', 'c']],
    ['repeats inside one batch are all kept', [], [mail('a', 'm1'), mail('b', 'm1')], ['a', 'b']],
    ['a later batch with that id adds nothing', [mail('a', 'm1'), mail('b', 'm1')], [mail('c', 'm1')], ['a', 'b']],
    ['empty ids all go in while none is held', [mail('a', 'm1')], [mail('b', ''), mail('c', '')], ['a', 'b', 'c']],
    ['no empty id goes in once one is held', [mail('a', '')], [mail('b', ''), mail('c', 'm2')], ['a', 'c']],
    ['a missing id counts as empty', [mail('a', '')], [{ id: 'b' }], ['a']],
    ['an empty batch', [mail('a', 'm1')], [], ['a']],
  ]
  for (const [name, held, batch, expected] of kCases) {
    await t.test(name, () => {
      const record = addEmails({ ...initialProgress(), accumulatedEmails: held }, batch)
      assert.deepEqual(ids(record), expected)
    })
  }
})

test('connected accounts', async (t) => {
  const emails = (record) => record.connectedAccounts.map((a) => `${a.email}:${a.emailCount}`)
  const kCases = [
    ['add appends', ['a@x'], (r) => addConnectedAccount(r, account('b@x')), ['a@x:1', 'b@x:1']],
    ['adding a known address replaces it and moves it last', ['a@x', 'b@x'],
      (r) => addConnectedAccount(r, account('a@x', 9)), ['b@x:1', 'a@x:9']],
    ['addresses differing in letter case are two accounts', ['a@x'],
      (r) => addConnectedAccount(r, account('A@x')), ['a@x:1', 'A@x:1']],
    ['remove drops every entry with the address', ['a@x', 'b@x'], (r) => removeConnectedAccount(r, 'a@x'), ['b@x:1']],
    ['remove compares exactly', ['a@x'], (r) => removeConnectedAccount(r, 'A@x'), ['a@x:1']],
  ]
  for (const [name, held, op, expected] of kCases) {
    await t.test(name, () => {
      const record = { ...initialProgress(), connectedAccounts: held.map((e) => account(e)) }
      assert.deepEqual(emails(op(record)), expected)
    })
  }
  await t.test("removing an account keeps its messages", () => {
    const record = addEmails(addConnectedAccount(initialProgress(), account('a@x')), [mail('a', 'm1')])
    assert.deepEqual(ids(removeConnectedAccount(record, 'a@x')), ['a'])
  })
})

test('each operation changes only its own field', async (t) => {
  const full = {
    profile: { name: 'Ada', email: 'a@x' }, connectedAccounts: [account('a@x')], accumulatedEmails: [mail('a', 'm1')],
    projectId: 'p1', buildComplete: true, kelvaneResult: { exportId: 'e1' }, theme: 'dark',
  }
  const kCases = [
    ['setProfile replaces the profile whole', (r) => setProfile(r, { name: 'Bo', email: 'b@x' }),
      { profile: { name: 'Bo', email: 'b@x' } }],
    ['setProjectId', (r) => setProjectId(r, 'p2'), { projectId: 'p2' }],
    ['setBuildComplete', (r) => setBuildComplete(r, false), { buildComplete: false }],
    ['setKelvaneResult', (r) => setKelvaneResult(r, { exportId: 'e2' }), { kelvaneResult: { exportId: 'e2' } }],
    ['clearKelvaneResult keeps the project and the build flag', clearKelvaneResult, { kelvaneResult: null }],
  ]
  for (const [name, op, changed] of kCases) {
    await t.test(name, () => {
      const before = structuredClone(full)
      assert.deepEqual(op(full), { ...full, ...changed })
      assert.deepEqual(full, before, 'the former record is left as it was')
    })
  }
})
