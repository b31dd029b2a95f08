// The processing page in headless Chromium with the fake shell bridge and the fake cloud
// service (pod mode): the stages as they pass, the stored result, and every way the run stops.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { kProgressKey, openApp, pathOf, savedText } from './support/frame.js'
import { axeFindings, focusSettlesOn } from './support/access.js'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

const kEmail = {
  id: 'id-1', original_id: 'raw-1', from_scrubbed: '[PERSON_1] <[EMAIL]>', to_scrubbed: ['[EMAIL]'],
  cc_scrubbed: ['[EMAIL]'], subject_scrubbed: 'Quote for [ORG]', date: '2026-03-04T10:00:00+00:00',
  body_scrubbed: 'Please call [PHONE].', included: true,
  pii_replacements: [{ original: '020 7946 0000', replacement: '[PHONE]', category: 'PHONE', start: 0, end: 0 }],
}
const kProfile = { name: 'Ada', email: 'ada@example.org', role: 'Counsel', industry: 'Law' }
const kFixedLabels = ['Uploading emails', 'Extracting knowledge', 'Consolidating', 'Approving rules', 'Building Kelvane']

let b
let fake
const pages = new Map()
before(async () => {
  fake = await startFakeCloud()
  b = await startBrowser()
})
after(async () => {
  for (const { close } of pages.values()) await close()
  await b?.close()
  await fake?.close()
})

function bridge(scrubbedReply) {
  return {
    get_app_config: {
      value: {
        backend_mode: 'pod', api_url: fake.apiUrl, runpod_endpoint_id: null, runpod_api_key: null,
        api_key: null, org_name: null, org_subtitle: null,
      },
    },
    get_scrubbed_emails: scrubbedReply,
  }
}

// One page per kind of bridge reply; each case loads the UI afresh in it.
async function pageFor(name, scrubbedReply) {
  if (!pages.has(name)) pages.set(name, await b.newPage(bridge(scrubbedReply)))
  return pages.get(name).page
}

async function openProcessing(page, record, scenario = {}) {
  fake.reset(scenario)
  await openApp(page, b.origin, '/processing', JSON.stringify(record))
}

// Each row of the step list as [label, status, badge] where the badge is the icon or number.
const steps = (page) =>
  page.$$eval('[data-steps] > li', (rows) =>
    rows.map((row) => {
      const icon = row.querySelector('span svg')
      const iconName = () => icon.getAttribute('class').split(' ').find((c) => c.startsWith('lucide-')).slice(7)
      const badge = icon ? iconName() : row.querySelector('span').textContent
      return [row.querySelector('[data-label]').textContent, row.dataset.status, badge]
    }))

const errorText = (page) => page.textContent('[role="alert"]')
const bridgeCalls = (page) => page.evaluate(() => window.__bridgeCalls.map((c) => c.name))
const saved = async (page) => JSON.parse(await savedText(page))
// The progress store writes its text just after the render that navigates.
async function savedResult(page) {
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key))?.kelvaneResult != null, kProgressKey)
  return saved(page)
}
// The run's requests: the done page it lands on lists the knowledge bases, maybe still while
// the next case starts.
const runRequests = () => fake.requests.filter((r) => r.action !== 'list_kelvanes')
const actions = () => runRequests().map((r) => r.action)

const pending = (from) => kFixedLabels.slice(from).map((label, i) => [label, 'pending', String(from + i + 1)])

describe('success', () => {
  it('runs the cloud stages, stores the project and the result, then shows /done', async () => {
    const page = await pageFor('one mail', { value: [kEmail] })
    await openProcessing(page, { profile: kProfile, projectId: 'old', buildComplete: true })
    await page.waitForURL((url) => url.pathname === '/done')
    assert.deepEqual(actions(), [
      'upsert_profile', 'create_project', 'ingest_emails', 'extract_batch', 'extract_status', 'consolidate',
      'approve_heuristics', 'build_kelvane',
    ])
    const [profile, project, ingest] = runRequests()
    assert.deepEqual(profile.body, { email: 'ada@example.org', name: 'Ada', role: 'Counsel', industry: 'Law' })
    assert.equal(project.body.name, "Ada's Kelvane")
    assert.equal(ingest.body.emails.length, 1)
    assert.equal(ingest.body.emails[0].body, 'Please call [PHONE].')
    assert.equal(ingest.body.emails[0].pii_replacements[0].original, '', 'the removed data stays here')
    assert.equal(runRequests().at(-1).body.cost, undefined, 'no rate, no cost')
    const record = await savedResult(page)
    assert.equal(record.projectId, 'project-1')
    assert.deepEqual(record.kelvaneResult, {
      exportId: 'kelvane-1', numVectors: 3, dimension: 384, version: '1',
      downloadUrl: `${fake.origin}/api/v1/export/kelvane-1/download`,
    })
    assert.deepEqual(await bridgeCalls(page), ['get_app_config', 'get_scrubbed_emails'])
  })

  it('with the archive inline, stores the result without it; a rate without currency costs in USD', async () => {
    const page = await pageFor('one mail', { value: [kEmail] })
    const build = { export_id: 'k-2', num_vectors: 5, dimension: 384, version: '2', download_url: '/d', kelvane_zip_b64: 'UEsDBA==' }
    await openProcessing(page, { profile: { ...kProfile, ratePerQuery: 0.5 } }, { build })
    await page.waitForURL((url) => url.pathname === '/done')
    await savedResult(page)
    const text = await savedText(page)
    assert.doesNotMatch(text, /kelvaneZipB64|UEsDBA/)
    assert.deepEqual(JSON.parse(text).kelvaneResult, { exportId: 'k-2', numVectors: 5, dimension: 384, version: '2', downloadUrl: '/d' })
    assert.deepEqual(runRequests().at(-1).body.cost, { rate: 0.5, per: 'query', currency: 'USD' })
    assert.equal(runRequests()[0].body.rate_per_query, 0.5)
  })

  it('shows "Uploading emails" active before the first report, and still lands on /done after the page is left', async () => {
    const page = await pageFor('held mail', { hold: [kEmail] })
    await openProcessing(page, { profile: kProfile, projectId: 'old' })
    await page.waitForSelector('[data-steps]')
    assert.deepEqual(await steps(page), [['Uploading emails', 'active', 'loader-circle'], ...pending(1)])
    assert.equal(await page.textContent('main h2'), 'Processing Your Kelvane')
    await page.click('aside nav a:has-text("Profile")')
    assert.equal(pathOf(page), '/')
    await page.evaluate(() => window.__release('get_scrubbed_emails'))
    await page.waitForURL((url) => url.pathname === '/done')
    assert.equal((await savedResult(page)).projectId, 'project-1')
  })
})

describe('failures', () => {
  it('without a profile, marks the first stage and calls nothing', async () => {
    const page = await pageFor('one mail', { value: [kEmail] })
    await openProcessing(page, { profile: null, projectId: 'old' })
    await page.waitForSelector('[role="alert"]')
    assert.equal(await errorText(page), 'No profile found. Go back to Profile Setup.')
    assert.deepEqual(await steps(page), [['Uploading emails', 'error', 'circle-alert'], ...pending(1)])
    assert.deepEqual(await bridgeCalls(page), ['get_app_config'])
    assert.deepEqual(actions(), [])
  })

  it('with nothing kept, says so and makes no cloud request', async () => {
    const page = await pageFor('no mail', { value: [] })
    await openProcessing(page, { profile: kProfile })
    await page.waitForSelector('[role="alert"]')
    assert.equal(await errorText(page), 'No emails selected for processing.')
    assert.deepEqual(await steps(page), [['Uploading emails', 'error', 'circle-alert'], ...pending(1)])
    assert.deepEqual(actions(), [])
  })

  it('a failing read of the kept messages shows the backend text unchanged on the first stage', async () => {
    const page = await pageFor('failing read', { error: 'IO error: disk gone' })
    await openProcessing(page, { profile: kProfile, projectId: 'old' })
    await page.waitForSelector('[role="alert"]')
    assert.equal(await errorText(page), 'IO error: disk gone')
    assert.deepEqual(await steps(page), [['Uploading emails', 'error', 'circle-alert'], ...pending(1)])
    assert.deepEqual(actions(), [])
    assert.equal(pathOf(page), '/processing')
  })

  // name, scenario, expected rows up to the failed one, error text
  const kCases = [
    ['the profile sync fails', { fail: { upsert_profile: { status: 500, body: 'down' } } },
      [['Syncing profile...', 'error', 'circle-alert']], 'API error: 500 down', 1],
    ['the first extraction status already failed', { extraction: [{ status: 'error', error: 'no clusters' }] },
      [['Uploading emails', 'completed', 'check'], ['Starting extraction...', 'error', 'circle-alert']], 'no clusters', 2],
    ['extraction fails after a progress report',
      { extraction: [{ status: 'running', progress: 2, total: 7 }, { status: 'error' }] },
      [['Uploading emails', 'completed', 'check'], ['Extracting knowledge (2/7 clusters)', 'error', 'circle-alert']],
      'Extraction failed', 2],
    ['consolidation fails', { fail: { consolidate: { status: 502, body: 'bad gateway' } } },
      [['Uploading emails', 'completed', 'check'], ['Extracting knowledge', 'completed', 'check'],
        ['Consolidating knowledge...', 'error', 'circle-alert']], 'API error: 502 bad gateway', 3],
    ['the build fails', { fail: { build_kelvane: { status: 400, body: 'no rules' } } },
      [['Uploading emails', 'completed', 'check'], ['Extracting knowledge', 'completed', 'check'],
        ['Consolidating', 'completed', 'check'], ['Approving rules', 'completed', 'check'],
        ['Building FAISS kelvane...', 'error', 'circle-alert']], 'API error: 400 no rules', 5],
  ]
  it('a cloud failure marks the stage it happened in, stores nothing and stays', async (t) => {
    const page = await pageFor('one mail', { value: [kEmail] })
    for (const [name, scenario, rows, text, failed] of kCases) {
      await t.test(name, async () => {
        const before = { profile: kProfile, projectId: 'old', kelvaneResult: { exportId: 'e0' } }
        await openProcessing(page, before, scenario)
        await page.waitForSelector('[role="alert"]', { timeout: 15000 })
        assert.equal(await errorText(page), text)
        assert.deepEqual(await steps(page), [...rows, ...pending(failed)])
        const record = await saved(page)
        assert.equal(record.projectId, 'old')
        assert.deepEqual(record.kelvaneResult, { exportId: 'e0' })
        assert.equal(pathOf(page), '/processing')
      })
    }
  })
})

describe('access', () => {
  // What a screen reader gets: each badge's status word and the live region's one line.
  const heard = (page) =>
    page.evaluate(() => ({
      badges: [...document.querySelectorAll('main ol li > [role="img"]')].map((b) => b.getAttribute('aria-label')),
      line: document.querySelector('main [role="status"]')?.textContent ?? null,
    }))
  const kCases = [
    {
      name: 'the first stage while the kept messages are read',
      page: ['held mail', { hold: [kEmail] }], record: { profile: kProfile },
      heard: { badges: ['in progress', 'waiting', 'waiting', 'waiting', 'waiting'], line: 'Step 1 of 5, Uploading emails: in progress' },
    },
    {
      name: 'a failed consolidation',
      page: ['one mail', { value: [kEmail] }], record: { profile: kProfile },
      scenario: { fail: { consolidate: { status: 502, body: 'bad gateway' } } },
      heard: { badges: ['done', 'done', 'failed', 'waiting', 'waiting'], line: 'Step 3 of 5, Consolidating knowledge...: failed' },
    },
  ]
  for (const c of kCases) {
    it(`announces ${c.name} in a live region, with nothing for axe-core to find`, async () => {
      const page = await pageFor(...c.page)
      await openProcessing(page, c.record, c.scenario)
      await page.waitForSelector('[data-steps]')
      await page.waitForFunction((line) => document.querySelector('main [role="status"]')?.textContent === line, c.heard.line)
      assert.deepEqual(await heard(page), c.heard)
      assert.deepEqual(await axeFindings(page), [])
      if (c.page[1].hold) {
        await page.evaluate(() => window.__release('get_scrubbed_emails'))
        await page.waitForURL((url) => url.pathname === '/done')
        const title = 'heading "Your Kelvane" [level=1]'
        assert.equal(await focusSettlesOn(page, title), title, 'focus on the title of the page the run lands on')
      }
    })
  }
})
