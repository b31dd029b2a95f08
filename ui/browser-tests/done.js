// The Done page in headless Chromium against the fake cloud service: the listed record and its
// figures, the archive saved through the shell's save dialog and file write, and the delete.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { liveAndGreyed, openApp, pathOf, savedText } from './support/frame.js'
import { checkAxe, focusSettlesOn, tabOrder } from './support/access.js'
import { clientHeaders } from '../testing/cloud-harness.mjs'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

const kPath = '/home/ada/Downloads/kelvane.zip'
const kFilters = [{ name: 'ZIP Archive', extensions: ['zip'] }]

let b
let fake
before(async () => {
  fake = await startFakeCloud()
  b = await startBrowser()
})
after(async () => {
  await b?.close()
  await fake?.close()
})

// The pod key is configured, so a request that must carry no key shows it.
function bridge(extra = {}) {
  const config = {
    backend_mode: 'pod', api_url: fake.apiUrl, runpod_endpoint_id: null, runpod_api_key: null,
    api_key: 'pod-key', org_name: null, org_subtitle: null,
  }
  return { get_app_config: { value: config }, ...extra }
}

async function inPage(spec, body) {
  const { page, close } = await b.newPage(spec)
  try {
    await body(page)
  } finally {
    await close()
  }
}

const account = (email) => ({ provider: 'gmail', email, status: 'connected', emailCount: 4 })
const result = (fields = {}) => ({ exportId: 'kelvane-7', numVectors: 9, dimension: 384, version: 3, downloadUrl: '/d', ...fields })
const entry = (fields = {}) => ({ kelvane_id: 'kelvane-7', version: 3, num_vectors: 9, total_earned: 0, ...fields })

// Every byte value, and more than one slice of the page's base64 encoder.
const kArchive = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7 + (i >> 8)) & 0xff))
const kInline = Buffer.from('PK\u0003\u0004 inline archive \u00ff\u0000', 'latin1')

// Opens "/done" with the fake answering `scenario` and `record` as the saved progress; resolves
// once the listing has been answered (the record or the empty state is shown).
async function openDone(page, scenario, record = {}) {
  fake.reset(scenario)
  await openApp(page, b.origin, '/done', JSON.stringify(record))
  await page.waitForSelector('main h2')
}

const rows = (page) =>
  page.$$eval('main dl > div', (all) => all.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]))
const alertText = async (page) => ((await page.$('main [role="alert"]')) ? page.textContent('main [role="alert"]') : null)
const shellCalls = (page) => page.evaluate(() => window.__bridgeCalls.filter((c) => c.name.includes(':')))
const button = (page, name) => page.getByRole('button', { name, exact: true })
const localeText = (page, n) => page.evaluate((x) => x.toLocaleString(), n)

// Resolves once the download has run to its end: the button is back and enabled.
async function downloadAndWait(page) {
  await button(page, 'Download Kelvane').click()
  await page.waitForFunction(() =>
    [...document.querySelectorAll('main button')].some((x) => x.textContent === 'Download Kelvane' && !x.disabled))
}

describe('the listed record', () => {
  it('shows the figures of the first listed entry', (t) =>
    inPage(bridge(), async (page) => {
      const grouped = await localeText(page, 1234)
      const kCases = [
        {
          name: 'counts by type, zero counts hidden, no usage, no rate anywhere',
          entry: entry({ num_vectors: 1234, num_vectors_by_type: { rules: 12, memories: 0, opinions: 3 }, total_earned: 12.5 }),
          rows: [['Knowledge Items', '15'], ['Rules', '12'], ['Opinions', '3'], ['Vectors', grouped],
            ['Connected Accounts', '0'], ['Rate', 'Free'], ['Total Queries', '0'], ['Total Earned', 'USD 12.50']],
        },
        {
          name: 'a rate of 0 in the profile wins over the cost',
          entry: entry({ profile: { rate_per_query: 0 }, cost: { currency: 'EUR', rate: 0.25 } }),
          rows: [['Knowledge Items', '0'], ['Vectors', '9'], ['Connected Accounts', '0'], ['Rate', 'Free'],
            ['Total Queries', '0'], ['Total Earned', 'EUR 0.00']],
        },
        {
          name: 'the cost gives rate and currency when the profile has none',
          entry: entry({ profile: { name: 'Ada' }, cost: { currency: 'EUR', rate: 0.25 }, usage: { total_queries: 1234 } }),
          rows: [['Knowledge Items', '0'], ['Vectors', '9'], ['Connected Accounts', '0'], ['Rate', 'EUR 0.25 / query'],
            ['Total Queries', grouped], ['Total Earned', 'EUR 0.00']],
        },
        {
          name: "the profile's currency and rate win; all three kinds counted",
          entry: entry({ profile: { currency: 'GBP', rate_per_query: 1.5 }, cost: { currency: 'EUR', rate: 0.25 },
            num_vectors_by_type: { rules: 1, memories: 2, opinions: 1000 }, total_earned: 1234.5 }),
          rows: [['Knowledge Items', await localeText(page, 1003)], ['Rules', '1'], ['Memories', '2'], ['Opinions', '1000'],
            ['Vectors', '9'], ['Connected Accounts', '0'], ['Rate', 'GBP 1.50 / query'], ['Total Queries', '0'],
            ['Total Earned', 'GBP 1234.50']],
        },
        {
          name: 'empty currencies fall back, an empty profile currency to the cost one',
          entry: entry({ profile: { currency: '', rate_per_query: 2 }, cost: { currency: 'EUR' }, num_vectors_by_type: { memories: 4 } }),
          rows: [['Knowledge Items', '4'], ['Memories', '4'], ['Vectors', '9'], ['Connected Accounts', '0'],
            ['Rate', 'EUR 2.00 / query'], ['Total Queries', '0'], ['Total Earned', 'EUR 0.00']],
        },
        {
          name: 'no currency anywhere is USD',
          entry: entry({ profile: { currency: '' }, cost: { currency: '', rate: 0.5 }, total_earned: 3.456 }),
          rows: [['Knowledge Items', '0'], ['Vectors', '9'], ['Connected Accounts', '0'], ['Rate', 'USD 0.50 / query'],
            ['Total Queries', '0'], ['Total Earned', 'USD 3.46']],
        },
      ]
      for (const c of kCases) {
        await t.test(c.name, async () => {
          await openDone(page, { kelvanes: [c.entry] })
          assert.deepEqual(await rows(page), c.rows)
          assert.equal(await alertText(page), null)
        })
      }
    }))

  it('shows the title card, the first of two entries only, and the connected accounts', () =>
    inPage(bridge(), async (page) => {
      const first = entry({
        version: '2.1', profile: { name: 'Ada Lovelace' },
        kelvane_context: { role: 'Counsel', industry: 'Law', description: 'Contracts and disputes.' },
      })
      const second = entry({ kelvane_id: 'kelvane-8', profile: { name: 'Second' } })
      await openDone(page, { kelvanes: [first, second] }, { connectedAccounts: [account('a@x.org'), account('b@y.org')] })
      const card = page.locator('main section').first()
      assert.equal(await card.locator('h2').textContent(), 'Ada Lovelace')
      assert.deepEqual(await card.locator('p').allTextContents(), ['Counsel', 'Law', 'Contracts and disputes.'])
      assert.equal(await card.locator('span').textContent(), 'v2.1')
      assert.equal((await page.textContent('main')).includes('Second'), false)
      assert.deepEqual((await rows(page)).find(([label]) => label === 'Connected Accounts'), ['Connected Accounts', '2'])
      assert.deepEqual(await page.locator('main dl li').allTextContents(), ['a@x.org', 'b@y.org'])
      assert.deepEqual(fake.requests.map((r) => [r.method, r.path, clientHeaders(r)]),
        [['GET', '/api/v1/kelvanes', { 'x-api-key': 'pod-key' }]])
    }))

  it('falls back to "Knowledge Kelvane" and leaves out empty context texts', () =>
    inPage(bridge(), async (page) => {
      await openDone(page, { kelvanes: [entry({ profile: { name: '' }, kelvane_context: { role: '', industry: 'Retail' } })] })
      const card = page.locator('main section').first()
      assert.equal(await card.locator('h2').textContent(), 'Knowledge Kelvane')
      assert.deepEqual(await card.locator('p').allTextContents(), ['Retail'])
      assert.equal(await page.locator('main dl li').count(), 0, 'no account pills without accounts')
    }))

  it('shows the empty state without a message when nothing can be shown', (t) =>
    inPage(bridge(), async (page) => {
      const kCases = [
        ['an empty list', { kelvanes: [] }],
        ['an error reply', { fail: { list_kelvanes: { status: 500, body: 'down' } } }],
        ['a reply without kelvanes', { fail: { list_kelvanes: { status: 200, body: { other: [] } } } }],
        ['a reply that is not JSON', { fail: { list_kelvanes: { status: 200, body: 'not json' } } }],
      ]
      for (const [name, scenario] of kCases) {
        await t.test(name, async () => {
          await openDone(page, scenario, { kelvaneResult: result() })
          assert.equal(await page.textContent('main h2'), 'No Kelvane Built Yet')
          assert.match(await page.textContent('main'), /Connect your email and build your first Knowledge Kelvane to see it here\./)
          assert.equal(await alertText(page), null)
        })
      }
      await button(page, 'Build Your Kelvane').click()
      assert.equal(pathOf(page), '/connect')
    }))

  it('shows the loading text until the list is answered', () =>
    inPage(bridge(), async (page) => {
      fake.reset({ kelvanes: [entry()] })
      let release
      const gate = new Promise((resolve) => { release = resolve })
      fake.onRequest = () => gate
      try {
        await openApp(page, b.origin, '/done', '{}')
        await page.waitForSelector('main .animate-spin')
        assert.equal(await page.textContent('main'), 'Loading kelvane...')
      } finally {
        fake.onRequest = null
        release()
      }
      await page.waitForSelector('main h2')
      assert.equal(await page.textContent('main h2'), 'Knowledge Kelvane')
    }))
})

describe('download', () => {
  it('saves the inline archive without a request, and the fetched one byte for byte', () =>
    inPage(bridge({ 'dialog:save': { value: kPath }, 'fs:write_file': { value: null } }), async (page) => {
      await openDone(page, { kelvanes: [entry()], download: kArchive.toString('base64') },
        { kelvaneResult: result({ kelvaneZipB64: kInline.toString('base64') }) })
      await downloadAndWait(page)
      assert.deepEqual(fake.requests.map((r) => r.path), ['/api/v1/kelvanes'], 'the inline archive needs no request')
      let calls = await shellCalls(page)
      assert.deepEqual(calls.map((c) => c.name), ['dialog:save', 'fs:write_file'])
      assert.deepEqual(calls[0].args, { defaultPath: 'knowledge-kelvane-v3.zip', filters: kFilters })
      assert.equal(calls[1].args.path, kPath)
      assert.ok(Buffer.from(calls[1].args.data, 'base64').equals(kInline), 'the inline bytes are written')
      assert.equal(await alertText(page), null)

      // Without the inline copy (as after a restart) the export address serves the archive.
      await openDone(page, { kelvanes: [entry({ version: 'x7' })], download: kArchive.toString('base64') },
        { kelvaneResult: result() })
      await page.evaluate(() => { window.__bridgeCalls.length = 0 })
      await downloadAndWait(page)
      const download = fake.requests[1]
      assert.deepEqual([download.method, download.path, clientHeaders(download)], ['GET', '/api/v1/export/kelvane-7/download', {}])
      calls = await shellCalls(page)
      assert.deepEqual(calls.map((c) => c.name), ['dialog:save', 'fs:write_file'])
      assert.equal(calls[0].args.defaultPath, 'knowledge-kelvane-vx7.zip')
      assert.ok(Buffer.from(calls[1].args.data, 'base64').equals(kArchive), 'the fetched bytes are written')
      assert.equal(await alertText(page), null)
    }))

  it('fetches the bytes before the dialog opens and reads "Saving..." meanwhile', () =>
    inPage(bridge({ 'dialog:save': { hold: kPath }, 'fs:write_file': { value: null } }), async (page) => {
      await openDone(page, { kelvanes: [entry()], download: kArchive.toString('base64') })
      await button(page, 'Download Kelvane').click()
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'dialog:save'))
      assert.deepEqual(fake.requests.map((r) => r.path), ['/api/v1/kelvanes', '/api/v1/export/kelvane-7/download'])
      const saving = button(page, 'Saving...')
      assert.equal(await saving.isDisabled(), true)
      await page.evaluate(() => window.__release('dialog:save'))
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'fs:write_file'))
      await button(page, 'Download Kelvane').waitFor()
    }))

  it('opens no dialog when the export address fails, and shows the status', () =>
    inPage(bridge({ 'dialog:save': { value: kPath }, 'fs:write_file': { value: null } }), async (page) => {
      await openDone(page, { kelvanes: [entry()], fail: { download: { status: 404, body: 'gone' } } })
      await downloadAndWait(page)
      assert.equal(await alertText(page), 'Download failed: Failed to fetch kelvane: 404')
      assert.deepEqual(await shellCalls(page), [])
      assert.equal(await page.textContent('main h2'), 'Knowledge Kelvane', 'the record stays')

      // The next download clears the text first.
      fake.reset({ download: kArchive.toString('base64') })
      await downloadAndWait(page)
      assert.equal(await alertText(page), null)
      assert.deepEqual((await shellCalls(page)).map((c) => c.name), ['dialog:save', 'fs:write_file'])
    }))

  it('opens no dialog for an inline text that is not base64', () =>
    inPage(bridge({ 'dialog:save': { value: kPath } }), async (page) => {
      await openDone(page, { kelvanes: [entry()] }, { kelvaneResult: result({ kelvaneZipB64: 'not base64!' }) })
      await downloadAndWait(page)
      assert.match(await alertText(page), /^Download failed: ./)
      assert.deepEqual(await shellCalls(page), [])
      assert.deepEqual(fake.requests.map((r) => r.path), ['/api/v1/kelvanes'])
    }))

  it('does nothing more when the dialog is cancelled', () =>
    inPage(bridge({ 'dialog:save': { value: null } }), async (page) => {
      await openDone(page, { kelvanes: [entry()], download: kArchive.toString('base64') })
      await downloadAndWait(page)
      assert.deepEqual((await shellCalls(page)).map((c) => c.name), ['dialog:save'])
      assert.equal(await alertText(page), null)
    }))

  it("shows the shell's text when the dialog or the write fails", async (t) => {
    const kCases = [
      ['the dialog', { 'dialog:save': { error: 'Failed to add the file to the scope' } },
        'Download failed: Failed to add the file to the scope', ['dialog:save']],
      ['the write', { 'dialog:save': { value: kPath }, 'fs:write_file': { error: `forbidden path: ${kPath}` } },
        `Download failed: forbidden path: ${kPath}`, ['dialog:save', 'fs:write_file']],
    ]
    for (const [name, spec, text, names] of kCases) {
      await t.test(name, () =>
        inPage(bridge(spec), async (page) => {
          await openDone(page, { kelvanes: [entry()], download: kArchive.toString('base64') })
          await downloadAndWait(page)
          assert.equal(await alertText(page), text)
          assert.deepEqual((await shellCalls(page)).map((c) => c.name), names)
        }))
    }
  })
})

describe('delete', () => {
  const progress = { projectId: 'p-1', buildComplete: true, kelvaneResult: result() }

  it('asks first, then deletes, forgets the result and shows the empty state', () =>
    inPage(bridge(), async (page) => {
      await openDone(page, { kelvanes: [entry()] }, progress)
      assert.ok((await liveAndGreyed(page)).live.includes('Earnings'))
      await button(page, 'Delete Kelvane').click()
      assert.match(await page.textContent('main [role="alertdialog"]'),
        /^Are you sure\? This will permanently delete your kelvane and all earnings data\./)
      await button(page, 'Cancel').click()
      assert.equal(await page.$('main [role="alertdialog"]'), null)
      assert.deepEqual(fake.requests.map((r) => r.method), ['GET'], 'cancel sends nothing')

      await button(page, 'Delete Kelvane').click()
      let release
      const gate = new Promise((resolve) => { release = resolve })
      fake.onRequest = () => gate
      try {
        await button(page, 'Yes, Delete').click()
        await button(page, 'Deleting...').waitFor()
        assert.equal(await button(page, 'Deleting...').isDisabled(), true)
        assert.equal(await button(page, 'Cancel').isDisabled(), true)
      } finally {
        fake.onRequest = null
        release()
      }
      await page.waitForFunction(() => document.querySelector('main h2')?.textContent === 'No Kelvane Built Yet')
      const sent = fake.requests[1]
      assert.deepEqual([sent.method, sent.path, clientHeaders(sent)], ['DELETE', '/api/v1/kelvane/kelvane-7', { 'x-api-key': 'pod-key' }])
      const stored = JSON.parse(await savedText(page))
      assert.deepEqual([stored.kelvaneResult, stored.projectId, stored.buildComplete], [null, 'p-1', true])
      assert.ok((await liveAndGreyed(page)).greyed.includes('Earnings'))
      assert.equal(await alertText(page), null)
    }))

  it('keeps the record and the open confirmation when the delete fails', async (t) =>
    inPage(bridge(), async (page) => {
      // A 204 without a body is not JSON, which the client reads as a failure.
      const emptyBody = await page.evaluate(() => new Response('').json().then(() => 'parsed', (e) => e.message))
      const kCases = [
        ['an error reply', { status: 500, body: 'nope' }, 'Delete failed: API error: 500 nope'],
        ['a 204 without a body', { status: 204, body: '' }, `Delete failed: ${emptyBody}`],
      ]
      for (const [name, failure, text] of kCases) {
        await t.test(name, async () => {
          await openDone(page, { kelvanes: [entry()], fail: { delete_kelvane: failure } }, progress)
          await button(page, 'Delete Kelvane').click()
          await button(page, 'Yes, Delete').click()
          await page.waitForSelector('main [role="alert"]')
          assert.equal(await alertText(page), text)
          assert.equal(await page.textContent('main h2'), 'Knowledge Kelvane')
          assert.equal(await button(page, 'Yes, Delete').isEnabled(), true)
          assert.notEqual(JSON.parse(await savedText(page)).kelvaneResult, null)
        })
      }
    }))
})

describe('access', () => {
  const listed = { profile: { name: 'Ada', email: 'ada@example.org' }, connectedAccounts: [account('ada@gmail.com')],
    buildComplete: true, kelvaneResult: result() }

  it('reaches every control of a listed knowledge base in order', () =>
    inPage(bridge(), async (page) => {
      await openDone(page, { kelvanes: [entry()] }, listed)
      assert.deepEqual(await tabOrder(page), [
        'link "Profile"',
        'link "Connect"',
        'link "Review"',
        'link "Your Kelvane"',
        'link "Earnings"',
        'button "Download Kelvane"',
        'button "Delete Kelvane"',
      ])
    }))

  it('leaves axe-core nothing to find in the empty state, the record, the confirmation and an error', (t) =>
    inPage(bridge(), async (page) => {
      const full = entry({
        profile: { name: 'Ada Lovelace', rate_per_query: 0.5, currency: 'EUR' },
        kelvane_context: { role: 'Counsel', industry: 'Law', description: 'Contracts.' },
        num_vectors_by_type: { rules: 2, memories: 1, opinions: 3 }, usage: { total_queries: 4 },
      })
      await checkAxe(t, page, [
        ['no record', (p) => openDone(p, { kelvanes: [] })],
        ['a record with its accounts', (p) =>
          openDone(p, { kelvanes: [full], fail: { delete_kelvane: { status: 500, body: 'nope' } } },
            { ...listed, connectedAccounts: [account('a@gmail.com'), account('b@gmail.com')] })],
        ['the delete confirmation', async (p) => {
          await button(p, 'Delete Kelvane').click()
          await p.waitForSelector('main [role="alertdialog"]')
        }],
        ['a failed delete', async (p) => {
          await button(p, 'Yes, Delete').click()
          await p.waitForSelector('main [role="alert"]')
        }],
      ])
      assert.equal(await page.getByRole('alertdialog', {
        name: 'Are you sure? This will permanently delete your kelvane and all earnings data.', exact: true,
      }).count(), 1, 'the confirmation is named by its question')
    }))

  it('keeps focus on the pressed control, or on the one that took its place', (t) =>
    inPage(bridge({ 'dialog:save': { value: null } }), async (page) => {
      await openDone(page, { kelvanes: [entry()], fail: { delete_kelvane: { status: 500, body: 'nope' } } }, listed)
      // [the control pressed with Enter, where focus is once the page has settled]
      const kSteps = [
        ['Download Kelvane', 'button "Download Kelvane"'],
        ['Delete Kelvane', 'button "Cancel"'],
        ['Cancel', 'button "Delete Kelvane"'],
        ['Delete Kelvane', 'button "Cancel"'],
        ['Yes, Delete', 'button "Yes, Delete"'],
      ]
      for (const [pressed, focused] of kSteps) {
        await t.test(`${pressed}: ${focused}`, async () => {
          await button(page, pressed).focus()
          await page.keyboard.press('Enter')
          assert.equal(await focusSettlesOn(page, focused), focused)
        })
      }
      await t.test('a delete that succeeds: the empty state\'s button', async () => {
        fake.reset({ kelvanes: [] })
        await page.keyboard.press('Enter')
        await page.waitForFunction(() => document.querySelector('main h2')?.textContent === 'No Kelvane Built Yet')
        assert.equal(await focusSettlesOn(page, 'button "Build Your Kelvane"'), 'button "Build Your Kelvane"')
      })
    }))
})
