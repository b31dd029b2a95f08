// The review page in headless Chromium with the fake shell bridge: loading, counts, search,
// filters, selection, paging, editing, the marked body, the confirmation and the submit.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { openApp, pathOf } from './support/frame.js'
import { checkAxe, checkRolesAndNames, focusSettlesOn, focusedControl, tabOrder } from './support/access.js'

const kConfig = {
  backend_mode: 'pod', api_url: 'http://127.0.0.1:9/api/v1', runpod_endpoint_id: null,
  runpod_api_key: null, api_key: null, org_name: null, org_subtitle: null,
}

// A record as get_deduped_emails gives it, every key in its order.
function scrubbed(n, fields = {}) {
  return {
    id: `id-${n}`,
    original_id: `raw-${n}`,
    from_scrubbed: `sender${n}@[EMAIL]`,
    to_scrubbed: ['[EMAIL]'],
    cc_scrubbed: [],
    subject_scrubbed: `Subject ${n}`,
    date: '2026-03-04T10:00:00+00:00',
    body_scrubbed: `Body ${n}`,
    pii_replacements: [],
    included: true,
    ...fields,
  }
}

const verdict = (label) => ({ label, confidence: 0.1, work_score: 0.5, personal_score: 0.4 })
const labels = (...words) => words.map(verdict)

function reviewBridge(emails, classifications, extra = {}) {
  return {
    get_app_config: { value: kConfig },
    get_deduped_emails: { value: emails },
    get_email_classifications: { value: classifications },
    save_reviewed_emails: { value: 0 },
    ...extra,
  }
}

let b
// Pages are slow to create, so one page serves every test with the same bridge; each test
// loads the UI afresh in it.
const pages = new Map()
before(async () => {
  b = await startBrowser()
})
after(async () => {
  for (const { close } of pages.values()) await close()
  await b?.close()
})

async function inPage(bridge, body) {
  if (!pages.has(bridge)) pages.set(bridge, await b.newPage(bridge))
  await body(pages.get(bridge).page)
}

async function openReview(page) {
  await openApp(page, b.origin, '/review')
  await page.waitForSelector('[data-submit], [role="alert"]')
}

const shownIds = (page) => page.$$eval('[data-rows] > [data-row-id]', (rows) => rows.map((r) => r.dataset.rowId))
const counts = (page) =>
  page.$$eval('[data-count]', (pills) => pills.map((p) => p.textContent))
const ticked = (page) =>
  page.$$eval('[data-rows] > [data-row-id]', (rows) =>
    rows.filter((r) => r.querySelector('input[type="checkbox"]').checked).map((r) => r.dataset.rowId))
const pagerText = (page) => page.$eval('[data-pager] span', (s) => s.textContent).catch(() => null)
const submitText = (page) => page.textContent('[data-submit]')
const header = (page, id) => page.locator(`[data-row-id="${id}"] [data-row-header]`)
const bridgeCalls = (page) => page.evaluate(() => window.__bridgeCalls.map((c) => ({ ...c })))

async function search(page, text) {
  await page.fill('input[placeholder="Search emails..."]', text)
}

// Five messages; the verdict list is one short, so the last message counts as personal.
const kFive = [
  scrubbed(1, {
    subject_scrubbed: 'Quarterly Budget',
    body_scrubbed: 'Numbers for [ORG]',
    pii_replacements: [{ original: 'Acme', replacement: '[ORG]', category: 'ORG', start: 0, end: 0 }],
  }),
  scrubbed(2, { subject_scrubbed: 'Dinner', from_scrubbed: 'Beta Friend', body_scrubbed: 'see you at eight' }),
  scrubbed(3, { subject_scrubbed: 'alpha beta', body_scrubbed: 'contract draft', to_scrubbed: ['needle@[EMAIL]'] }),
  scrubbed(4, { subject_scrubbed: 'Invoice', body_scrubbed: 'the Alphabeta invoice is attached' }),
  scrubbed(5, { subject_scrubbed: '', body_scrubbed: 'holiday photos', date: '' }),
]
const kFiveLabels = labels('work', 'personal', 'work', 'work')

describe('loading', () => {
  it('asks for both lists at once and shows only the spinner until both have come', () =>
    inPage(
      reviewBridge([], [], {
        get_deduped_emails: { hold: [scrubbed(1)] },
        get_email_classifications: { hold: labels('work') },
      }),
      async (page) => {
        await openApp(page, b.origin, '/review')
        await page.waitForSelector('main [role="status"] .animate-spin')
        const names = (await bridgeCalls(page)).map((c) => c.name)
        assert.ok(names.includes('get_deduped_emails') && names.includes('get_email_classifications'), names.join())
        await page.evaluate(() => window.__release('get_deduped_emails'))
        await page.waitForTimeout(50)
        assert.equal(await page.$$eval('[data-submit]', (s) => s.length), 0, 'still waiting for the verdicts')
        await page.evaluate(() => window.__release('get_email_classifications'))
        await page.waitForSelector('[data-submit]')
        assert.deepEqual(await shownIds(page), ['id-1'])
        assert.equal(await page.$$eval('main [role="status"]', (s) => s.length), 0)
      },
    ))

  it('shows only "Failed to load emails" when either call fails, never the backend text', async (t) => {
    const kCases = [
      ['de-duplicated list', { get_deduped_emails: { error: 'Dedup error: No deduplicated emails available. Run deduplication first.' } }],
      ['verdicts', { get_email_classifications: { error: 'Classify error: broken' } }],
    ]
    for (const [name, failing] of kCases) {
      await t.test(name, () =>
        inPage(reviewBridge(kFive, kFiveLabels, failing), async (page) => {
          await openReview(page)
          assert.equal(await page.textContent('main'), 'Failed to load emails')
          assert.equal(await page.$$eval('main [role="alert"] svg.lucide-circle-alert', (s) => s.length), 1)
        }))
    }
  })
})

describe('five messages', () => {
  const bridge = reviewBridge(kFive, kFiveLabels)

  it('ticks exactly the work rows; a missing verdict is personal; counts and pills', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      assert.deepEqual(await shownIds(page), ['id-1', 'id-2', 'id-3', 'id-4', 'id-5'])
      assert.deepEqual(await ticked(page), ['id-1', 'id-3', 'id-4'])
      assert.deepEqual(await counts(page), ['3 work selected', '2 personal unchecked', '5 total emails'])
      assert.equal(await submitText(page), 'Submit 3 Emails for Processing')
      const rows = await page.$$eval('[data-rows] > [data-row-id]', (all) =>
        all.map((r) => ({
          label: r.querySelector('[data-row-header] span').textContent,
          subject: r.querySelector('[data-subject]').textContent,
          dim: getComputedStyle(r).opacity,
          date: r.querySelector('[data-date]') !== null,
        })))
      assert.deepEqual(rows.map((r) => r.label), ['work', 'personal', 'work', 'work', 'personal'])
      assert.deepEqual(rows.map((r) => r.dim), ['1', '0.6', '1', '1', '0.6'])
      assert.equal(rows[4].subject, '(no subject)')
      assert.deepEqual(rows.map((r) => r.date), [true, true, true, true, false])
      assert.equal(await page.$$eval('[data-pager]', (p) => p.length), 0, 'one page: no pager')
      assert.deepEqual(await page.$$eval('[data-pii-count]', (p) => p.map((x) => x.textContent)), ['1 PII'])
    }))

  it('filters by label and searches subject, sender and body; counts stay', (t) =>
    inPage(bridge, async (page) => {
      await openReview(page)
      const kCases = [
        ['all, no search', 'all', '', ['id-1', 'id-2', 'id-3', 'id-4', 'id-5']],
        ['work', 'work', '', ['id-1', 'id-3', 'id-4']],
        ['personal', 'personal', '', ['id-2', 'id-5']],
        ['blanks filter nothing', 'all', '   ', ['id-1', 'id-2', 'id-3', 'id-4', 'id-5']],
        ['upper case matches lower case', 'all', 'ALPHA', ['id-3', 'id-4']],
        ['a leading blank must be in the text', 'all', ' beta', ['id-3']],
        ['the sender is searched', 'all', 'sender5@', ['id-5']],
        ['the body is searched', 'all', 'draft', ['id-3']],
        ['recipients are not searched', 'all', 'needle', []],
        ['filter and search together', 'work', 'beta', ['id-3', 'id-4']],
        ['personal and search', 'personal', 'beta', ['id-2']],
      ]
      for (const [name, filter, text, expected] of kCases) {
        await t.test(name, async () => {
          await page.click(`[data-filter="${filter}"]`)
          await search(page, text)
          assert.deepEqual(await shownIds(page), expected)
          assert.equal(await page.getAttribute(`[data-filter="${filter}"]`, 'aria-pressed'), 'true')
          assert.deepEqual(await counts(page), ['3 work selected', '2 personal unchecked', '5 total emails'])
        })
      }
    }))

  it('"Select All Work" under the personal filter ticks hidden work rows and unticks shown personal ones', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.click('button:text-is("Select All")')
      assert.deepEqual(await counts(page), ['5 work selected', '0 personal unchecked', '5 total emails'])
      await page.click('[data-filter="personal"]')
      await page.locator('[data-row-id="id-1"]').waitFor({ state: 'detached' })
      await page.click('button:text-is("Select All Work")')
      assert.deepEqual(await ticked(page), [], 'the shown personal rows are unticked')
      assert.deepEqual(await counts(page), ['3 work selected', '2 personal unchecked', '5 total emails'])
      await page.click('button:text-is("Deselect All")')
      await page.click('[data-filter="all"]')
      assert.deepEqual(await ticked(page), [])
      assert.equal(await submitText(page), 'Submit 0 Emails for Processing')
      assert.equal(await page.isDisabled('[data-submit]'), true)
      await page.click('[data-submit]', { force: true })
      assert.equal(await page.$$eval('[role="dialog"]', (d) => d.length), 0, 'a disabled submit opens nothing')
    }))

  it('a tick toggles its row only and leaves the panel as it is; one panel at a time', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.click('[data-row-id="id-2"] input[type="checkbox"]')
      assert.deepEqual(await ticked(page), ['id-1', 'id-2', 'id-3', 'id-4'])
      assert.equal(await page.$$eval('[data-highlighted-body]', (p) => p.length), 0, 'the tick opened no panel')
      await header(page, 'id-1').click()
      assert.equal(await page.$$eval('[data-row-id="id-1"] svg.lucide-chevron-down', (s) => s.length), 1)
      await page.click('[data-row-id="id-1"] input[type="checkbox"]')
      assert.equal(await page.$$eval('[data-row-id="id-1"] [data-highlighted-body]', (p) => p.length), 1, 'still open')
      await header(page, 'id-3').click()
      assert.equal(await page.$$eval('[data-highlighted-body]', (p) => p.length), 1)
      assert.equal(await page.$$eval('[data-row-id="id-3"] [data-highlighted-body]', (p) => p.length), 1)
      assert.equal(await page.$$eval('[data-row-id="id-1"] svg.lucide-chevron-right', (s) => s.length), 1)
      await header(page, 'id-3').click()
      assert.equal(await page.$$eval('[data-highlighted-body]', (p) => p.length), 0, 'a second click closes it')
    }))

  it('edits change the row at once; the marked body follows; a row that stops matching leaves', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await header(page, 'id-1').click()
      const row = page.locator('[data-row-id="id-1"]')
      await row.locator('textarea').fill('Ask [ORG] about <b>it</b>')
      assert.equal(await row.locator('[data-highlighted-body] .pii-highlight').textContent(), '[ORG]')
      assert.equal(await row.locator('[data-highlighted-body]').textContent(), 'Ask [ORG] about <b>it</b>')
      await row.locator('input[type="text"]').fill('')
      assert.equal(await row.locator('[data-subject]').textContent(), '(no subject)')
      await search(page, 'ask [org]')
      assert.deepEqual(await shownIds(page), ['id-1'])
      await row.locator('textarea').fill('something else')
      assert.deepEqual(await shownIds(page), [], 'the edited row no longer matches')
    }))

  it('the dialog answers only its buttons: no Escape, no click beside the card', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.click('[data-submit]')
      const dialog = page.locator('[role="dialog"]')
      assert.equal(await dialog.locator('h2').textContent(), 'Submit for Cloud Processing')
      assert.equal(
        await dialog.locator('p').textContent(),
        "Your selected emails will be sent to the cloud for AI knowledge extraction. This cannot be undone. Make sure you've reviewed the emails and are comfortable with the PII scrubbing.",
      )
      assert.deepEqual(await dialog.locator('button').allTextContents(), ['Go Back', 'Submit'])
      await page.keyboard.press('Escape')
      // Beside the card lies the sidebar's Profile link: the cover takes the click, nothing happens.
      const link = await page.locator('aside nav a:has-text("Profile")').boundingBox()
      await page.mouse.click(link.x + link.width / 2, link.y + link.height / 2)
      assert.equal(await dialog.count(), 1, 'still open')
      assert.equal(pathOf(page), '/review')
      await dialog.locator('button:text-is("Go Back")').click()
      assert.equal(await dialog.count(), 0)
      assert.equal(pathOf(page), '/review')
      assert.ok(!(await bridgeCalls(page)).some((c) => c.name === 'save_reviewed_emails'))
    }))

  it('submits every ticked row, hidden or not, edited, without the page label, then goes to /processing', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.click('[data-row-id="id-2"] input[type="checkbox"]')
      await page.click('[data-row-id="id-4"] input[type="checkbox"]')
      await header(page, 'id-3').click()
      await page.locator('[data-row-id="id-3"] input[type="text"]').fill('alpha beta (edited)')
      await page.locator('[data-row-id="id-3"] textarea').fill('new body')
      await page.click('[data-filter="work"]')
      await search(page, 'quarterly')
      assert.deepEqual(await shownIds(page), ['id-1'])
      assert.equal(await submitText(page), 'Submit 3 Emails for Processing')
      await page.click('[data-submit]')
      await page.click('[role="dialog"] button:text-is("Submit")')
      await page.waitForURL((url) => url.pathname === '/processing')
      const saves = (await bridgeCalls(page)).filter((c) => c.name === 'save_reviewed_emails')
      const expected = [
        kFive[0],
        kFive[1],
        { ...kFive[2], subject_scrubbed: 'alpha beta (edited)', body_scrubbed: 'new body' },
      ]
      assert.deepEqual(saves.map((c) => c.args), [{ emails: expected }])
      for (const record of saves[0].args.emails) {
        assert.deepEqual(Object.keys(record), Object.keys(kFive[0]), 'every key, in order, nothing added')
      }
    }))

  it('shows only "Failed to save reviewed emails" when the save fails, and stays', () =>
    inPage(reviewBridge(kFive, kFiveLabels, { save_reviewed_emails: { error: 'invalid args `emails`' } }), async (page) => {
      await openReview(page)
      await page.click('[data-submit]')
      await page.click('[role="dialog"] button:text-is("Submit")')
      await page.waitForSelector('main [role="alert"]')
      assert.equal(await page.textContent('main'), 'Failed to save reviewed emails')
      assert.equal(pathOf(page), '/review')
    }))
})

describe('paging', () => {
  const many = (count) => Array.from({ length: count }, (_, i) => scrubbed(i + 1))
  const kindOf = (count) => labels(...Array.from({ length: count }, (_, i) => (i % 2 === 0 ? 'work' : 'personal')))

  it('41 rows make 3 pages of 20, 20 and 1; the pager keeps to its ends', () =>
    inPage(reviewBridge(many(41), kindOf(41)), async (page) => {
      await openReview(page)
      assert.equal(await pagerText(page), 'Page 1 of 3')
      assert.equal((await shownIds(page)).length, 20)
      assert.equal(await page.isDisabled('button:text-is("Previous")'), true)
      await page.click('button:text-is("Next")')
      assert.equal(await pagerText(page), 'Page 2 of 3')
      assert.equal((await shownIds(page))[0], 'id-21')
      await page.click('button:text-is("Next")')
      assert.equal(await pagerText(page), 'Page 3 of 3')
      assert.deepEqual(await shownIds(page), ['id-41'])
      assert.equal(await page.isDisabled('button:text-is("Next")'), true)
      const opacity = await page.$eval('button:text-is("Next")', (el) => getComputedStyle(el).opacity)
      assert.equal(opacity, '0.4')

      // Bulk buttons act on every row and keep the page; a new filter or search goes to page 1.
      // (button or row, counts after the click)
      const kKeepPage = [
        ['button:text-is("Select All")', ['41 work selected', '0 personal unchecked', '41 total emails']],
        ['button:text-is("Deselect All")', ['0 work selected', '41 personal unchecked', '41 total emails']],
        ['[data-row-id="id-41"] input[type="checkbox"]', ['1 work selected', '40 personal unchecked', '41 total emails']],
        ['button:text-is("Select All Work")', ['21 work selected', '20 personal unchecked', '41 total emails']],
        ['button:text-is("Select All")', ['41 work selected', '0 personal unchecked', '41 total emails']],
      ]
      for (const [target, after] of kKeepPage) {
        await page.click(target)
        assert.equal(await pagerText(page), 'Page 3 of 3', target)
        assert.deepEqual(await counts(page), after, target)
      }
      await page.click('button:text-is("Previous")')
      await page.click('[data-filter="work"]')
      assert.equal(await pagerText(page), 'Page 1 of 2', '21 work rows')
      await page.click('button:text-is("Next")')
      await search(page, 'subject')
      assert.equal(await pagerText(page), 'Page 1 of 2')
    }))

  it('an edit that empties the last page shows the page before it', () =>
    inPage(reviewBridge(many(41), kindOf(41)), async (page) => {
      await openReview(page)
      await search(page, 'subject')
      await page.click('button:text-is("Next")')
      await page.click('button:text-is("Next")')
      assert.deepEqual(await shownIds(page), ['id-41'])
      await header(page, 'id-41').click()
      await page.locator('[data-row-id="id-41"] input[type="text"]').fill('renamed')
      assert.equal(await pagerText(page), 'Page 2 of 2')
      assert.equal((await shownIds(page)).at(-1), 'id-40')
      assert.equal(await page.isDisabled('button:text-is("Next")'), true)
    }))

  it('20 rows show no pager; none show an empty list without any text', async (t) => {
    for (const [name, count] of [['20 rows', 20], ['no rows', 0]]) {
      await t.test(name, () =>
        inPage(reviewBridge(many(count), kindOf(count)), async (page) => {
          await openReview(page)
          assert.equal((await shownIds(page)).length, count)
          assert.equal(await page.$$eval('[data-pager]', (p) => p.length), 0)
          if (count === 0) assert.equal(await page.textContent('[data-rows]'), '')
        }))
    }
  })
})

describe('marked body', () => {
  const r = (replacement, category, original) => ({ original, replacement, category, start: 0, end: 0 })
  // name, body, redactions, expected pieces: [text, hover text] for a marked piece, a text for plain.
  const kCases = [
    ['one name and a placeholder twice: the first record per text wins',
      'Hi [PERSON_1], call [PHONE] or [PHONE].',
      [r('[PERSON_1]', 'PERSON', 'Ann Lee'), r('[PHONE]', 'PHONE', '0123 456'), r('[PHONE]', 'PHONE', '0999 999')],
      ['Hi ', ['[PERSON_1]', 'Category: PERSON | Original: Ann Lee'], ', call ',
        ['[PHONE]', 'Category: PHONE | Original: 0123 456'], ' or ',
        ['[PHONE]', 'Category: PHONE | Original: 0123 456'], '.']],
    ['an empty replacement is skipped for marking',
      'Sent from [ORG] today',
      [r('', 'SIGNATURE', 'Sent from my phone'), r('[ORG]', 'ORG', 'Acme')],
      ['Sent from ', ['[ORG]', 'Category: ORG | Original: Acme'], ' today']],
    ['only empty replacements: plain text', 'nothing [ORG] here', [r('', 'X', 'y')], ['nothing [ORG] here']],
    ['no redactions: plain text', 'plain [PHONE] body', [], ['plain [PHONE] body']],
    ['regular-expression characters are literal',
      'a.b* a+b (x)|y $1^ [n] axb* c\\d',
      [r('a.b*', 'T', '1'), r('(x)|y', 'T', '2'), r('$1^', 'T', '3'), r('[n]', 'T', '4'), r('c\\d', 'T', '5')],
      [['a.b*', 'Category: T | Original: 1'], ' a+b ', ['(x)|y', 'Category: T | Original: 2'], ' ',
        ['$1^', 'Category: T | Original: 3'], ' ', ['[n]', 'Category: T | Original: 4'], ' axb* ',
        ['c\\d', 'Category: T | Original: 5']]],
    ['at one position the text seen first wins',
      '[A]B and [A]',
      [r('[A]', 'A', 'first'), r('[A]B', 'AB', 'second')],
      [['[A]', 'Category: A | Original: first'], 'B and ', ['[A]', 'Category: A | Original: first']]],
    ['case matters', '[phone] [PHONE]', [r('[PHONE]', 'PHONE', 'p')],
      ['[phone] ', ['[PHONE]', 'Category: PHONE | Original: p']]],
    ['markup in the body is text',
      '<img src=x onerror="window.__pwned=1"><b>[ORG]</b>',
      [r('[ORG]', 'ORG', '<i>Acme</i>')],
      ['<img src=x onerror="window.__pwned=1"><b>', ['[ORG]', 'Category: ORG | Original: <i>Acme</i>'], '</b>']],
  ]
  const emails = kCases.map(([, body, redactions], i) =>
    scrubbed(i + 1, { subject_scrubbed: `<script>window.__pwned=1</script> ${i}`, body_scrubbed: body, pii_replacements: redactions }))

  it('marks each occurrence of a placeholder as its first record says, all as text', (t) =>
    inPage(reviewBridge(emails, labels(...emails.map(() => 'work'))), async (page) => {
      await openReview(page)
      for (const [i, [name, , redactions, expected]] of kCases.entries()) {
        await t.test(name, async () => {
          const row = `[data-row-id="id-${i + 1}"]`
          await header(page, `id-${i + 1}`).click()
          const pieces = await page.$eval(`${row} [data-highlighted-body]`, (box) =>
            [...box.childNodes].map((node) =>
              node.nodeType === Node.TEXT_NODE
                ? node.textContent
                : node.className === 'pii-highlight' && node.children.length === 0
                  ? [node.textContent, node.title]
                  : `unexpected <${node.tagName}>`))
          assert.deepEqual(pieces, expected)
          const count = await page.$$eval(`${row} [data-pii-count]`, (p) => p.map((x) => x.textContent))
          assert.deepEqual(count, redactions.length > 0 ? [`${redactions.length} PII`] : [])
          const table = await page.$$eval(`${row} table tbody tr`, (lines) =>
            lines.map((l) => [...l.children].map((c) => c.textContent)))
          assert.deepEqual(table, redactions.map((x) => [x.category, x.original, x.replacement]))
        })
      }
      assert.equal(await page.evaluate(() => window.__pwned), undefined)
      assert.equal(await page.$$eval('main img, main b, main script, main i', (e) => e.length), 0)
      assert.match(await page.textContent('[data-row-id="id-1"] [data-subject]'), /^<script>/)
    }))
})

describe('access', () => {
  const bridge = reviewBridge(kFive, kFiveLabels)
  const kDate = '2026-03-04T10:00:00+00:00'
  const shownDay = (page) => page.evaluate((text) => new Date(text).toLocaleDateString(), kDate)

  it('names every control after what it does, and each row\'s tick after its message', (t) =>
    inPage(bridge, async (page) => {
      await openReview(page)
      const day = await shownDay(page)
      await checkRolesAndNames(t, page, [
        ['textbox', 'Search emails'],
        ['group', 'Filter by label'],
        ['button', 'All'],
        ['button', 'Work'],
        ['button', 'Personal'],
        ['group', 'Selection'],
        ['button', 'Select All Work'],
        ['button', 'Select All'],
        ['button', 'Deselect All'],
        ['checkbox', `Include "Quarterly Budget" from sender1@[EMAIL], ${day}`],
        ['checkbox', `Include "Dinner" from Beta Friend, ${day}`],
        ['checkbox', 'Include "(no subject)" from sender5@[EMAIL]'],
        ['button', 'Submit 3 Emails for Processing'],
        ['navigation', 'Pages', 0],
      ])
      assert.deepEqual(await page.$$eval('[data-filter]', (pills) => pills.map((p) => p.getAttribute('aria-pressed'))),
        ['true', 'false', 'false'])
    }))

  it('row headers are buttons that say whether their panel is open, and point at it', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      const toggles = page.locator('[data-row-header] > button[data-row-toggle]')
      assert.equal(await toggles.count(), 5)
      assert.deepEqual(await toggles.evaluateAll((all) => all.map((b) => b.getAttribute('aria-expanded'))),
        ['false', 'false', 'false', 'false', 'false'])
      await header(page, 'id-2').click()
      const open = page.locator('[data-row-id="id-2"] [data-row-toggle]')
      assert.equal(await open.getAttribute('aria-expanded'), 'true')
      const panel = await open.getAttribute('aria-controls')
      assert.equal(await page.locator(`[id="${panel}"]`).getByRole('textbox', { name: 'Subject', exact: true }).count(), 1)
      assert.equal(await page.locator('[data-row-id="id-1"] [data-row-toggle]').getAttribute('aria-controls'), null)
    }))

  it('Tab visits the controls in reading order, and the keyboard opens rows and ticks them', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      const day = await shownDay(page)
      const row = (n, subject, from, label, tick, pii = 0) => [
        `checkbox "Include \\"${subject}\\" from ${from}${n === 5 ? '' : `, ${day}`}"${tick ? ' [checked]' : ''}`,
        `button "${label} ${subject} ${from}${n === 5 ? '' : ` ${day}`}${pii ? ` ${pii} PII` : ''}"`,
      ]
      assert.deepEqual(await tabOrder(page), [
        'link "Profile"',
        'link "Your Kelvane"',
        'textbox "Search emails"',
        'button "All" [pressed]',
        'button "Work"',
        'button "Personal"',
        'button "Select All Work"',
        'button "Select All"',
        'button "Deselect All"',
        ...row(1, 'Quarterly Budget', 'sender1@[EMAIL]', 'work', true, 1),
        ...row(2, 'Dinner', 'Beta Friend', 'personal', false),
        ...row(3, 'alpha beta', 'sender3@[EMAIL]', 'work', true),
        ...row(4, 'Invoice', 'sender4@[EMAIL]', 'work', true),
        ...row(5, '(no subject)', 'sender5@[EMAIL]', 'personal', false),
        'button "Submit 3 Emails for Processing"',
      ])
      await page.locator('[data-row-id="id-3"] [data-row-toggle]').focus()
      await page.keyboard.press('Enter')
      assert.equal(await page.locator('[data-row-id="id-3"] [data-row-toggle]').getAttribute('aria-expanded'), 'true')
      await page.keyboard.press('Tab')
      assert.equal(await focusedControl(page), 'textbox "Subject": alpha beta')
      await page.keyboard.press('Tab')
      assert.equal(await focusedControl(page), 'textbox "Body (editable)": contract draft')
      await page.keyboard.press('Shift+Tab')
      await page.keyboard.press('Shift+Tab')
      await page.keyboard.press('Space')
      assert.equal(await page.locator('[data-row-id="id-3"] [data-row-toggle]').getAttribute('aria-expanded'), 'false')
      await page.keyboard.press('Shift+Tab')
      await page.keyboard.press('Space')
      assert.deepEqual(await ticked(page), ['id-1', 'id-4'])
      assert.equal(await submitText(page), 'Submit 2 Emails for Processing')
    }))

  it('the dialog takes focus when it opens, keeps Tab inside, and gives focus back when it closes', () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.locator('[data-submit]').focus()
      await page.keyboard.press('Enter')
      assert.equal(await page.getByRole('dialog', { name: 'Submit for Cloud Processing', exact: true }).count(), 1)
      const kSteps = [
        [null, 'button "Go Back"'],
        ['Tab', 'button "Submit"'],
        ['Tab', 'button "Go Back"'],
        ['Shift+Tab', 'button "Submit"'],
        ['Escape', 'button "Submit"'],
      ]
      for (const [key, focused] of kSteps) {
        if (key) await page.keyboard.press(key)
        assert.equal(await focusedControl(page), focused, `after ${key}`)
      }
      // A click on the cover leaves focus on the page's body; Tab still goes into the box.
      await page.mouse.click(5, 5)
      assert.equal(await page.locator('[role="dialog"]').count(), 1, 'still open')
      await page.keyboard.press('Tab')
      assert.equal(await focusedControl(page), 'button "Go Back"')
      await page.keyboard.press('Enter')
      assert.equal(await page.locator('[role="dialog"]').count(), 0)
      assert.equal(await focusedControl(page), 'button "Submit 3 Emails for Processing"')
      assert.equal(pathOf(page), '/review')
    }))

  it('hands focus on when an edit takes the row typed in out of the search results', (t) =>
    inPage(bridge, async (page) => {
      // name, search, the row edited, the focused control once it has left
      const kCases = [
        ['to the row that took its place', 'alpha', 'id-3', (day) => `button "work Invoice sender4@[EMAIL] ${day}"`],
        ['to the search field when no row follows', 'budget', 'id-1', () => 'textbox "Search emails"'],
      ]
      for (const [name, text, id, focused] of kCases) {
        await t.test(name, async () => {
          await openReview(page)
          const expected = focused(await shownDay(page))
          await search(page, text)
          await header(page, id).click()
          const subject = page.locator(`[data-row-id="${id}"] input[type="text"]`)
          await subject.focus()
          await page.keyboard.press('Control+A')
          await page.keyboard.type('zz')
          await page.locator(`[data-row-id="${id}"]`).waitFor({ state: 'detached' })
          assert.equal(await focusSettlesOn(page, expected), expected)
        })
      }
    }))

  it('the pager is a named navigation, and a pager button that turns disabled hands focus to the other', () =>
    inPage(reviewBridge(Array.from({ length: 45 }, (_, i) => scrubbed(i + 1)), labels('work')), async (page) => {
      await openReview(page)
      assert.equal(await page.getByRole('navigation', { name: 'Pages', exact: true }).count(), 1)
      await page.getByRole('button', { name: 'Next', exact: true }).focus()
      const kSteps = [
        ['Enter', 'Page 2 of 3', 'button "Next"'],
        ['Enter', 'Page 3 of 3', 'button "Previous"'],
        ['Enter', 'Page 2 of 3', 'button "Previous"'],
        ['Enter', 'Page 1 of 3', 'button "Next"'],
      ]
      for (const [key, text, focused] of kSteps) {
        await page.keyboard.press(key)
        assert.equal(await pagerText(page), text)
        assert.equal(await focusedControl(page), focused, text)
      }
    }))

  it('leaves axe-core nothing to find in the list, an open row, the confirmation and a failed load', async (t) => {
    await inPage(bridge, (page) => checkAxe(t, page, [
      ['the list', (p) => openReview(p)],
      ['an open row with its redactions', async (p) => {
        await header(p, 'id-1').click()
        await p.waitForSelector('[data-row-id="id-1"] table')
      }],
      ['the confirmation', async (p) => {
        await p.click('[data-submit]')
        await p.waitForSelector('[role="dialog"]')
      }],
    ]))
    const failing = reviewBridge(kFive, kFiveLabels, { get_deduped_emails: { error: 'Dedup error: none' } })
    await inPage(failing, (page) => checkAxe(t, page, [['a failed load', (p) => openReview(p)]]))
  })

  it("puts focus on the processing page's title after the confirmation's Submit", () =>
    inPage(bridge, async (page) => {
      await openReview(page)
      await page.locator('[data-submit]').focus()
      await page.keyboard.press('Enter')
      await page.keyboard.press('Tab')
      assert.equal(await focusedControl(page), 'button "Submit"')
      await page.keyboard.press('Enter')
      await page.waitForURL('**/processing')
      assert.equal(await focusSettlesOn(page, 'heading "Processing" [level=1]'), 'heading "Processing" [level=1]')
    }))
})
