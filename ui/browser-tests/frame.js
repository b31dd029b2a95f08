// The web UI's frame in headless Chromium: sidebar, titles, routes, configuration, saved progress.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { brand, liveAndGreyed, openApp, pathOf, restartApp, savedText, sidebarEntries, title } from './support/frame.js'

const kInitialText = '{"profile":null,"connectedAccounts":[],"projectId":null,"buildComplete":false,"kelvaneResult":null}'
const kConfig = {
  backend_mode: 'pod', api_url: 'http://localhost:8000/api/v1', runpod_endpoint_id: null,
  runpod_api_key: null, api_key: null, org_name: null, org_subtitle: null,
}
const withConfig = (fields = {}) => ({ get_app_config: { value: { ...kConfig, ...fields } } })
const account = (email, emailCount = 3) => ({ provider: 'gmail', email, status: 'connected', emailCount })
const saved = (record) => JSON.stringify(record)

let b
before(async () => {
  b = await startBrowser()
})
after(async () => {
  await b?.close()
})

// Runs `body(page)` in a page of its own fresh context (its own storage and fake bridge).
async function inPage(bridge, body) {
  const { page, close } = await b.newPage(bridge)
  try {
    await body(page)
  } finally {
    await close()
  }
}

describe('first start, nothing saved', () => {
  it('shows the profile page with only Profile and Your Kelvane live', () =>
    inPage(withConfig(), async (page) => {
      await openApp(page, b.origin, '/')
      assert.equal(await title(page), 'Profile Setup')
      assert.deepEqual(await liveAndGreyed(page), {
        live: ['Profile', 'Your Kelvane'],
        greyed: ['Connect', 'Review', 'Earnings', 'Improve'],
      })
      assert.equal(await page.textContent('aside footer'), 'v0.2.0 -- Knowledge Kelvane Builder')
      assert.equal(await page.$$eval('header > span', (s) => s.length), 0, 'no initial circle')
      assert.deepEqual(await brand(page), ['Vestriel', 'Knowledge Kelvane Builder'])
      assert.equal(await savedText(page), kInitialText)
    }))
})

describe('sidebar', () => {
  const profile = { name: 'Ada', email: 'ada@example.org' }
  const result = { exportId: 'e1', numVectors: 4, dimension: 384, version: 1, downloadUrl: '/d' }
  const everything = { profile, connectedAccounts: [account('a@x')], buildComplete: true, kelvaneResult: result }
  const kCases = [
    ['a profile only', { profile }, ['Profile', 'Connect', 'Your Kelvane'], ['Review', 'Earnings', 'Improve']],
    ['an account but no finished build', { profile, connectedAccounts: [account('a@x')] },
      ['Profile', 'Connect', 'Your Kelvane'], ['Review', 'Earnings', 'Improve']],
    ['a finished build without accounts', { profile, buildComplete: true },
      ['Profile', 'Connect', 'Your Kelvane'], ['Review', 'Earnings', 'Improve']],
    ['an account and a finished build, no profile', { connectedAccounts: [account('a@x')], buildComplete: true },
      ['Profile', 'Review', 'Your Kelvane'], ['Connect', 'Earnings', 'Improve']],
    ['everything done', everything, ['Profile', 'Connect', 'Review', 'Your Kelvane', 'Earnings'], ['Improve']],
    ['a result without a profile', { kelvaneResult: result }, ['Profile', 'Your Kelvane', 'Earnings'],
      ['Connect', 'Review', 'Improve']],
  ]
  it('shows live and greyed entries from the saved progress', (t) =>
    inPage(withConfig(), async (page) => {
      for (const [name, record, live, greyed] of kCases) {
        await t.test(name, async () => {
          await openApp(page, b.origin, '/', saved(record))
          assert.deepEqual(await liveAndGreyed(page), { live, greyed })
        })
      }
    }))

  it('keeps Improve greyed with its badge, and the Build heading never greyed', () =>
    inPage(withConfig(), async (page) => {
      await openApp(page, b.origin, '/', saved(everything))
      const improve = (await sidebarEntries(page)).find((e) => e.label === 'Improve')
      assert.deepEqual(improve, { label: 'Improve', live: false, badge: 'BETA', current: false })
      const heading = page.locator('aside nav > div', { hasText: 'Build' }).first()
      assert.equal(await heading.getAttribute('aria-disabled'), null)
    }))

  it('marks the current entry (Profile only on "/" itself), follows live links, ignores greyed ones', () =>
    inPage(withConfig(), async (page) => {
      await openApp(page, b.origin, '/connect', saved({ profile }))
      const current = (await sidebarEntries(page)).filter((e) => e.current).map((e) => e.label)
      assert.deepEqual(current, ['Connect'])
      await page.click('aside nav a:has-text("Your Kelvane")')
      assert.equal(await title(page), 'Your Kelvane')
      assert.equal(pathOf(page), '/done')
      await page.click('aside nav [aria-disabled="true"]:has-text("Earnings")')
      assert.equal(pathOf(page), '/done', 'a greyed entry goes nowhere')
    }))

  it('shows the profile initial upper-cased in footer and header', () =>
    inPage(withConfig(), async (page) => {
      await openApp(page, b.origin, '/', saved({ profile: { name: 'émile zola', email: 'ez@example.org' } }))
      assert.equal(await page.textContent('header > span'), 'É')
      assert.equal(await page.textContent('aside footer span'), 'É')
      assert.match(await page.textContent('aside footer'), /émile zola.*ez@example\.org/)
    }))
})

describe('routes', () => {
  it('titles each page by its exact path; a route shows its page behind a greyed entry', (t) =>
    inPage(withConfig(), async (page) => {
      const kCases = [
        ['/', 'Profile Setup'], ['/connect', 'Connect Email'], ['/building', 'Build Kelvane'],
        ['/review', 'Review Emails'], ['/processing', 'Processing'], ['/done', 'Your Kelvane'],
        ['/earnings', 'Earnings'], ['/improve', 'Improve Kelvane'],
        ['/review/', 'Vestriel'], ['/done/', 'Vestriel'],
      ]
      for (const [path, expected] of kCases) {
        await t.test(path, async () => {
          await openApp(page, b.origin, path)
          assert.equal(await title(page), expected)
          assert.equal(pathOf(page), path, 'no redirect')
        })
      }
    }))

  it('replaces an address no route names by "/", so Back does not return to it', (t) =>
    inPage(withConfig(), async (page) => {
      for (const path of ['/nowhere', '/connect/extra', '/index.html']) {
        await t.test(path, async () => {
          await openApp(page, b.origin, path)
          assert.equal(pathOf(page), '/')
          assert.equal(await title(page), 'Profile Setup')
          await page.goBack()
          assert.equal(pathOf(page), '/__blank')
        })
      }
    }))
})

describe('content area', () => {
  const profile = { name: 'Ada', email: 'ada@example.org' }
  const mainScroll = (page) => page.$eval('main', (m) => [m.scrollTop, m.tabIndex, m.getAttribute('aria-labelledby')])

  it('opens each route at its top, and takes focus itself only while it scrolls without a control', () =>
    inPage(withConfig(), async (page) => {
      await page.setViewportSize({ width: 600, height: 400 })
      await openApp(page, b.origin, '/', saved({ profile }))
      // The profile form scrolls but holds controls: Tab reaches those.
      assert.deepEqual(await mainScroll(page), [0, -1, 'page-heading'])
      await page.$eval('main', (m) => { m.scrollTop = m.scrollHeight })
      await page.click('aside a[href="/done"]')
      await page.waitForFunction(() => document.querySelector('header h1').textContent === 'Your Kelvane')
      assert.equal((await mainScroll(page))[0], 0, 'the done page opens at its top')
      // Without gathered mail the building page stops at once: a page without controls.
      await page.evaluate(() => {
        history.pushState(null, '', '/building')
        dispatchEvent(new PopStateEvent('popstate'))
      })
      await page.waitForSelector('main [role="alert"]')
      await page.waitForFunction(() => document.querySelector('main').tabIndex === 0)
      await page.focus('#page-heading')
      await page.keyboard.press('Tab')
      assert.equal(await page.evaluate(() => document.activeElement.tagName), 'MAIN')
      assert.equal(await page.getByRole('main', { name: 'Build Kelvane', exact: true }).count(), 1)
      await page.keyboard.press('PageDown')
      // The browser may scroll smoothly: wait for the scroll rather than read it at once.
      await page.waitForFunction(() => document.querySelector('main').scrollTop > 0, null, { timeout: 5000 })
        .catch(() => {})
      assert.ok((await mainScroll(page))[0] > 0, 'Page Down scrolls it')
      // Wide enough for the whole page, it takes no focus.
      await page.setViewportSize({ width: 1280, height: 1000 })
      await page.waitForFunction(() => document.querySelector('main').tabIndex === -1)
    }))
})

describe('configuration', () => {
  it('shows the organisation texts, or the fallbacks for null and empty', async (t) => {
    const kCases = [
      ['null texts', { org_name: null, org_subtitle: null }, ['Vestriel', 'Knowledge Kelvane Builder']],
      ['empty texts', { org_name: '', org_subtitle: '' }, ['Vestriel', 'Knowledge Kelvane Builder']],
      ['given texts', { org_name: 'Acme Legal', org_subtitle: 'Private corpus' }, ['Acme Legal', 'Private corpus']],
      ['name only', { org_name: 'Acme Legal' }, ['Acme Legal', 'Knowledge Kelvane Builder']],
    ]
    for (const [name, fields, expected] of kCases) {
      await t.test(name, () =>
        inPage(withConfig(fields), async (page) => {
          await openApp(page, b.origin, '/')
          assert.deepEqual(await brand(page), expected)
        }))
    }
  })

  it('comes up with the fallbacks and no message when get_app_config fails', () =>
    inPage({ get_app_config: { error: 'Config error: unreadable' } }, async (page) => {
      await openApp(page, b.origin, '/')
      assert.deepEqual(await brand(page), ['Vestriel', 'Knowledge Kelvane Builder'])
      assert.equal(await title(page), 'Profile Setup')
      // The profile page shows its form, and no message of any kind.
      assert.equal(await page.textContent('main h2'), 'Tell us about yourself')
      assert.equal(await page.$$eval('[role="alert"]', (e) => e.length), 0)
      const calls = await page.evaluate(() => window.__bridgeCalls)
      assert.ok(calls.length >= 1 && calls.every((c) => c.name === 'get_app_config'), JSON.stringify(calls))
      assert.deepEqual(calls[0].args, {})
    }))

  it('shows only the loading screen until the configuration has come', () =>
    inPage({ get_app_config: { hold: kConfig } }, async (page) => {
      await page.goto(`${b.origin}/`)
      await page.waitForSelector('[role="status"] .animate-spin')
      assert.equal(await page.$$eval('aside, header', (e) => e.length), 0)
      await page.evaluate(() => window.__release('get_app_config'))
      await page.waitForSelector('header h1')
      assert.equal(await page.$$eval('[role="status"]', (e) => e.length), 0)
    }))
})

describe('saved progress', () => {
  it('comes back across restarts without the inline archive, unknown members kept', () =>
    inPage(withConfig(), async (page) => {
      const profile = { name: 'Ada', email: 'ada@example.org', role: 'Counsel' }
      const result = { exportId: 'e1', numVectors: 4, kelvaneZipB64: 'UEsDBA==', dimension: 384, version: 2, downloadUrl: '/d' }
      const text = saved({
        layoutHint: 'wide', kelvaneResult: result, buildComplete: true, projectId: 'p7',
        connectedAccounts: [account('ada@example.org', 12)], profile,
      })
      const { kelvaneZipB64: _, ...stored } = result
      const expected = saved({
        profile, connectedAccounts: [account('ada@example.org', 12)], projectId: 'p7', buildComplete: true,
        kelvaneResult: stored, layoutHint: 'wide',
      })
      await openApp(page, b.origin, '/', text)
      assert.equal(await savedText(page), expected)
      assert.deepEqual((await liveAndGreyed(page)).greyed, ['Improve'])

      await restartApp(page, b.origin, '/earnings')
      assert.equal(await title(page), 'Earnings')
      assert.equal(await savedText(page), expected)
    }))

  it('starts from the initial record when the saved text is broken', (t) =>
    inPage(withConfig(), async (page) => {
      for (const text of ['{"profile":', '', '[]', '"text"']) {
        await t.test(JSON.stringify(text), async () => {
          await openApp(page, b.origin, '/', text)
          assert.equal(await savedText(page), kInitialText)
          assert.deepEqual((await liveAndGreyed(page)).live, ['Profile', 'Your Kelvane'])
        })
      }
    }))
})
