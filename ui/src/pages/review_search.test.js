import { test } from 'node:test'
import assert from 'node:assert/strict'
import { reviewSearch } from './review_search.js'

const row = (id, subject, from, body) => ({ id, subject_scrubbed: subject, from_scrubbed: from, body_scrubbed: body })

// The plain rule: the lower-cased needle occurs in the lower-cased subject, sender or body.
const plain = (rows, needle) =>
  rows.map((r) => [r.subject_scrubbed, r.from_scrubbed, r.body_scrubbed].some((t) => String(t ?? '').toLowerCase().includes(needle.toLowerCase())))

const long = 'Release notes for the quarter. '.repeat(60)
const kRows = [
  row('a', 'Release checklist for Friday', 'Ann <[EMAIL]>', 'Please review the checklist before we ship.'),
  row('b', 'Dinner', 'Beta Friend', 'see you at eight'),
  row('c', 'ÉTÉ Plans', '[PERSON_1]', `${long} and the budget, at the very end`),
  row('d', '', '', ''),
  row('e', 'Budget', 'carol', 'Numbers for [ORG]'),
  row('f', 'x', 'y', null),
]

test('a search finds exactly what the plain rule finds, whatever came before it', async (t) => {
  // name, the needles typed one after another (each is checked)
  const kCases = [
    ['typing on, letter by letter', ['c', 'ch', 'che', 'chec', 'check', 'checkl', 'checklist']],
    ['typing on from a needle matched late in a long body', ['b', 'bu', 'bud', 'budget', 'budget,']],
    ['Backspace back to a shorter needle', ['checklist', 'checkl', 'ch', 'c']],
    ['a letter put in front', ['udget', 'budget', 'xbudget']],
    ['upper case as typed, letters beyond ASCII', ['ÉTÉ', 'été p', 'ÉTÉ PLANS']],
    ['across two fields never', ['friday', 'friday ann', 'fridayann', 'dinner\u0000beta']],
    ['a needle with a blank in front', [' beta', 'beta', ' friend']],
    ['one that matches nothing, then one that does', ['zq', 'q', 'quarter']],
    ['texts of the separator', ['\u0000', 'for']],
  ]
  for (const [name, needles] of kCases) {
    await t.test(name, () => {
      const search = reviewSearch()
      for (const needle of needles) {
        const at = search.matches(kRows, needle)
        assert.deepEqual([...at].map((p) => p >= 0), plain(kRows, needle), needle)
      }
    })
  }
})

test('an edit changes the results of the edited row only, for every needle held', () => {
  const search = reviewSearch()
  search.matches(kRows, 'check')
  search.matches(kRows, 'checklist')
  const edited = kRows.map((r) => (r.id === 'b' ? { ...r, body_scrubbed: 'a checklist too' } : r))
  const gone = edited.map((r) => (r.id === 'a' ? { ...r, subject_scrubbed: 'Release', body_scrubbed: 'nothing' } : r))
  for (const [rows, needle] of [[edited, 'checklist'], [edited, 'check'], [gone, 'checklist'], [gone, 'chec'], [gone, 'check']]) {
    assert.deepEqual([...search.matches(rows, needle)].map((p) => p >= 0), plain(rows, needle), needle)
  }
})

test('warming ahead of the first search changes no result, and stops at its deadline', () => {
  const search = reviewSearch()
  assert.equal(search.warm(kRows, performance.now() - 1), false, 'a deadline passed builds nothing')
  assert.equal(search.warm(kRows, performance.now() + 1000), true)
  assert.deepEqual([...search.matches(kRows, 'budget')].map((p) => p >= 0), plain(kRows, 'budget'))
  // A long list, to reach filters of several sizes.
  const many = Array.from({ length: 300 }, (_, i) => row(`m${i}`, `Subject ${i}`, 'x', 'word '.repeat(i * 7) + (i % 3 === 0 ? 'needle' : '')))
  assert.deepEqual([...search.matches(many, 'needle')].map((p) => p >= 0), plain(many, 'needle'))
})
