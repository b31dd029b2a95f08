// The Earnings and Improve pages in headless Chromium against the fake cloud service.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { openApp, pathOf } from './support/frame.js'
import { axeFindings, checkAxe, tabOrder } from './support/access.js'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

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

function bridge() {
  const config = {
    backend_mode: 'pod', api_url: fake.apiUrl, runpod_endpoint_id: null, runpod_api_key: null,
    api_key: null, org_name: null, org_subtitle: null,
  }
  return { get_app_config: { value: config } }
}

async function inPage(body) {
  const { page, close } = await b.newPage(bridge())
  try {
    await body(page)
  } finally {
    await close()
  }
}

const withResult = (exportId = 'kelvane-7') => JSON.stringify({
  kelvaneResult: { exportId, numVectors: 9, dimension: 384, version: 3, downloadUrl: '/d' },
})
const session = (fields = {}) => ({
  session_id: 'abcdefghij', created_at: '2026-03-04T10:20:30Z', queries: 1234, amount_earned: 12.5, status: 'paid', ...fields,
})

// What the page shows: the summary's figures and captions, the error box and the history card.
function shown(page) {
  return page.evaluate(() => {
    const summary = document.querySelector('main section[aria-label="Summary"]')
    const history = document.querySelector('main section[aria-label="Session History"]')
    const cells = (row) => [...row.children].map((c) => c.textContent)
    return {
      figures: summary ? [...summary.querySelectorAll('span')].map((s) => s.textContent) : null,
      error: document.querySelector('main [role="alert"]')?.textContent ?? null,
      head: history ? [...history.querySelectorAll('thead th')].map((c) => c.textContent) : null,
      rows: history ? [...history.querySelectorAll('tbody tr')].map(cells) : null,
      note: history?.querySelector('p')?.textContent ?? null,
    }
  })
}

const refresh = (page) => page.getByRole('button', { name: 'Refresh' })
const loaded = (page) => page.waitForFunction(() => {
  const button = [...document.querySelectorAll('main button')].find((x) => x.textContent === 'Refresh')
  return button && !button.disabled
})

// Holds the fake's replies until the returned function is called.
function holdReplies() {
  let release
  const gate = new Promise((resolve) => { release = resolve })
  fake.onRequest = () => gate
  return () => {
    fake.onRequest = null
    release()
  }
}

describe('earnings page', () => {
  it('asks for nothing and says so without a result', () =>
    inPage(async (page) => {
      fake.reset({})
      await openApp(page, b.origin, '/earnings', '{}')
      await page.waitForSelector('main p')
      assert.equal(await page.textContent('main'), 'No kelvane has been built yet. Complete the pipeline first.')
      // The Done page's listing comes after anything the earnings page would have asked.
      await page.click('aside nav a:has-text("Your Kelvane")')
      await page.waitForSelector('main h2')
      assert.deepEqual(fake.requests.map((r) => r.path), ['/api/v1/kelvanes'])
    }))

  it('shows placeholders while the first load runs, then the report', () =>
    inPage(async (page) => {
      fake.reset({ earnings: { currency: 'GBP', total_earned: 12.5, total_queries: 1234, rate_per_query: 0.3,
        sessions: [session(), session({ session_id: 'abcdefgh', status: 'pending', amount_earned: 0.5, queries: 2 })] } })
      const release = holdReplies()
      try {
        await openApp(page, b.origin, '/earnings', withResult())
        await page.waitForSelector('main section[aria-label="Summary"]')
        assert.deepEqual(await shown(page), {
          figures: ['--', 'Total Earned', '0', 'Total Queries', '$0.00/query', 'Current Rate'],
          error: null, head: [], rows: [], note: 'Loading...',
        })
        assert.equal(await refresh(page).isDisabled(), true)
        assert.equal(await page.locator('main button svg.animate-spin').count(), 1)
      } finally {
        release()
      }
      await loaded(page)
      const date = await page.evaluate(() => new Date('2026-03-04T10:20:30Z').toLocaleDateString())
      assert.deepEqual(await shown(page), {
        figures: ['£12.50', 'Total Earned', '1234', 'Total Queries', '£0.30/query', 'Current Rate'],
        error: null,
        head: ['Date', 'Session', 'Queries', 'Earned', 'Status'],
        rows: [[date, 'abcdefgh...', '1234', '£12.50', 'paid'], [date, 'abcdefgh...', '2', '£0.50', 'pending']],
        note: null,
      })
      const pills = await page.$$eval('main tbody td:last-child span', (s) => s.map((x) => x.className))
      assert.match(pills[0], /blue/)
      assert.match(pills[1], /green/)
      assert.equal(await page.locator('main svg.animate-spin').count(), 0)
      assert.deepEqual(fake.requests.map((r) => [r.method, r.path]), [['GET', '/api/v1/kelvane/kelvane-7/earnings']])
    }))

  it('picks the symbol by currency', (t) =>
    inPage(async (page) => {
      const kCases = [
        ['GBP', '£'], ['EUR', '€'], ['USD', '$'], ['JPY', '$'], [undefined, '$'],
      ]
      for (const [currency, symbol] of kCases) {
        await t.test(String(currency), async () => {
          fake.reset({ earnings: { currency, total_earned: 3, total_queries: 5, rate_per_query: 1.255,
            sessions: [session({ session_id: 'short', amount_earned: 3 })] } })
          await openApp(page, b.origin, '/earnings', withResult())
          await loaded(page)
          const { figures, rows } = await shown(page)
          assert.deepEqual([figures[0], figures[4], rows[0][1], rows[0][3]],
            [`${symbol}3.00`, `${symbol}${(1.255).toFixed(2)}/query`, 'short...', `${symbol}3.00`])
        })
      }
    }))

  it('shows 0.00 for a missing rate and the note for an empty history', () =>
    inPage(async (page) => {
      fake.reset({ earnings: { currency: 'EUR', total_earned: 0, total_queries: 0, sessions: [] } })
      await openApp(page, b.origin, '/earnings', withResult())
      await loaded(page)
      assert.deepEqual(await shown(page), {
        figures: ['€0.00', 'Total Earned', '0', 'Total Queries', '€0.00/query', 'Current Rate'],
        error: null, head: [], rows: [],
        note: 'No sessions yet. Earnings will appear here after your kelvane is queried.',
      })
    }))

  it('keeps the figures when a refresh fails, and clears the text on the next load', () =>
    inPage(async (page) => {
      const report = { currency: 'USD', total_earned: 4.2, total_queries: 7, rate_per_query: 0.6, sessions: [session()] }
      fake.reset({ earnings: report })
      await openApp(page, b.origin, '/earnings', withResult())
      await loaded(page)
      const before = await shown(page)
      assert.equal(before.figures[0], '$4.20')

      fake.reset({ fail: { get_kelvane_earnings: { status: 503, body: 'busy' } } })
      await refresh(page).click()
      await page.waitForSelector('main [role="alert"]')
      await loaded(page)
      assert.deepEqual(await shown(page), { ...before, error: 'API error: 503 busy' })

      fake.reset({ earnings: { ...report, total_earned: 5 } })
      await refresh(page).click()
      await page.waitForFunction(() => !document.querySelector('main [role="alert"]'))
      await loaded(page)
      assert.equal((await shown(page)).figures[0], '$5.00')
      assert.equal(fake.requests.length, 1)
    }))

  it('shows the failure of the first load with no figures', () =>
    inPage(async (page) => {
      fake.reset({ fail: { get_kelvane_earnings: { status: 404, body: '' } } })
      await openApp(page, b.origin, '/earnings', withResult())
      await page.waitForSelector('main [role="alert"]')
      await loaded(page)
      const { figures, error, note } = await shown(page)
      assert.deepEqual([figures[0], error, note], ['--', 'API error: 404 ', 'No sessions yet. Earnings will appear here after your kelvane is queried.'])
    }))
})

describe('improve page', () => {
  it('shows the coming-soon card, with nothing for axe-core to find, and leads to the connect page', () =>
    inPage(async (page) => {
      await openApp(page, b.origin, '/improve', '{}')
      await page.waitForSelector('main h2')
      assert.equal(await page.textContent('main h2'), 'Coming Soon')
      assert.deepEqual(await axeFindings(page), [])
      assert.deepEqual(await page.locator('main p').allTextContents(), [
        "In a future update, you'll be able to improve your kelvane's accuracy through scenario-based questioning. " +
          "The system will present edge cases and ambiguous situations to refine your kelvane's decision-making and " +
          'communication style.',
        'For now, you can connect additional email accounts to add more data to your kelvane.',
      ])
      await page.getByRole('button', { name: 'Connect More Email' }).click()
      assert.equal(pathOf(page), '/connect')
    }))
})

describe('access', () => {
  it('names its two sections and reaches the refresh button', () =>
    inPage(async (page) => {
      fake.reset({ earnings: { total_earned: 12.5, total_queries: 1234, sessions: [session()] } })
      await openApp(page, b.origin, '/earnings', withResult())
      await loaded(page)
      assert.equal(await page.getByRole('region', { name: 'Summary', exact: true }).count(), 1)
      assert.equal(await page.getByRole('region', { name: 'Session History', exact: true }).count(), 1)
      assert.deepEqual(await tabOrder(page), ['link "Profile"', 'link "Your Kelvane"', 'link "Earnings"', 'button "Refresh"'])
    }))

  it('leaves axe-core nothing to find with or without sessions, after a failure, or without a result', (t) =>
    inPage(async (page) => {
      const open = async (p, scenario, saved = withResult()) => {
        fake.reset(scenario)
        await openApp(p, b.origin, '/earnings', saved)
        if (saved !== '{}') await loaded(p)
      }
      await checkAxe(t, page, [
        ['sessions listed', (p) => open(p, { earnings: { total_earned: 12.5, total_queries: 3, sessions: [session()] } })],
        ['no sessions yet', (p) => open(p, { earnings: { total_earned: 0, total_queries: 0, sessions: [] } })],
        ['a failed load', (p) => open(p, { fail: { get_kelvane_earnings: { status: 503, body: 'busy' } } })],
        ['nothing built', (p) => open(p, {}, '{}')],
      ])
    }))
})
