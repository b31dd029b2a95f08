// The profile page in headless Chromium against the fake cloud service: texts and enabled
// states, the saved profile and the body sent (trimming, blanks left out, rate and currency),
// a cloud call that is neither awaited nor reported, and the fields filled from a saved profile.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { pathOf, savedText, title } from './support/frame.js'
import { installScriptedBridge, openScripted, until } from './support/scripted-bridge.js'
import { checkAxe, checkRolesAndNames, focusSettlesOn, tabOrder } from './support/access.js'
import { startFakeCloud } from '../testing/fake-cloud.mjs'

const config = (apiUrl) => ({
  get_app_config: {
    value: {
      backend_mode: 'pod', api_url: apiUrl, runpod_endpoint_id: null, runpod_api_key: null, api_key: null,
      org_name: null, org_subtitle: null,
    },
  },
})

let b
let page
let fake
before(async () => {
  fake = await startFakeCloud()
  b = await startBrowser()
  const context = await b.newContext()
  await installScriptedBridge(context)
  page = await context.newPage()
})
after(async () => {
  await b?.close()
  await fake?.close()
})

const openProfile = (saved = null, apiUrl = fake.apiUrl) => openScripted(page, b.origin, '/', saved, config(apiUrl))
const savedProfile = async () => JSON.parse(await savedText(page)).profile
const update = () => page.locator('button', { hasText: 'Update' })
async function onConnect() {
  await page.waitForURL('**/connect')
  await page.waitForFunction(() => document.querySelector('header h1')?.textContent === 'Connect Email')
}
const profileRequests = () => fake.requests.filter((r) => r.method === 'PUT' && r.path === '/api/v1/profile')

async function fill(fields) {
  for (const [key, value] of Object.entries(fields)) {
    if (key === 'currency') await page.selectOption('#profile-currency', value)
    else await page.fill(`#profile-${key}`, value)
  }
}

async function fieldValues() {
  const values = {}
  for (const key of ['name', 'email', 'role', 'industry', 'description', 'rate', 'currency']) {
    values[key] = await page.inputValue(`#profile-${key}`)
  }
  return values
}

describe('first visit', () => {
  it('shows the form empty with "Update" disabled, and its texts', async () => {
    await openProfile()
    assert.equal(await title(page), 'Profile Setup')
    assert.equal(await page.textContent('main h2'), 'Tell us about yourself')
    assert.ok(await page.isVisible('text=This information is stored locally and included with your Knowledge Kelvane.'))
    assert.deepEqual(await page.$$eval('main label', (ls) => ls.map((l) => l.textContent)),
      ['Name*', 'Email*', 'Role', 'Industry', 'Description', 'Rate per query'])
    assert.ok(await page.isVisible('text=How much should you earn each time your Knowledge Kelvane is consulted?'))
    const placeholders = await page.$$eval('main input, main textarea', (cs) => cs.map((c) => [c.type, c.placeholder]))
    assert.deepEqual(placeholders, [
      ['text', 'Your full name'], ['email', 'you@company.com'], ['text', 'e.g. Software Engineer, Product Manager'],
      ['text', 'e.g. Technology, Finance, Healthcare'], ['textarea', 'Brief description of your professional background...'],
      ['number', '0.00'],
    ])
    assert.deepEqual(await page.$$eval('#profile-currency option', (os) => os.map((o) => [o.value, o.textContent])),
      [['USD', 'USD ($)'], ['EUR', 'EUR'], ['GBP', 'GBP']])
    assert.deepEqual(await page.$eval('#profile-rate', (r) => [r.min, r.step]), ['0', '0.01'])
    // The currency keeps its own width and the rate fills the rest of the row.
    const [currencyWidth, rateWidth] = await page.$$eval('#profile-currency, #profile-rate',
      (cs) => cs.map((c) => c.getBoundingClientRect().width))
    assert.ok(rateWidth > 2 * currencyWidth, `currency ${currencyWidth} px, rate ${rateWidth} px`)
    assert.deepEqual(await page.$eval('#profile-description', (t) => [t.rows, getComputedStyle(t).resize]), [3, 'none'])
    assert.deepEqual(await fieldValues(),
      { name: '', email: '', role: '', industry: '', description: '', rate: '', currency: 'USD' })
    assert.equal(await update().isDisabled(), true)
    assert.deepEqual(await update().evaluate((u) => [getComputedStyle(u).opacity, getComputedStyle(u).cursor]),
      ['0.4', 'not-allowed'])
  })

  it('stays disabled for blanks, and Enter then saves nothing', async (t) => {
    const kCases = [
      ['no e-mail', { name: 'Ada', email: '' }],
      ['a name of blanks', { name: '   ', email: 'ada@example.org' }],
      ['an e-mail of blanks', { name: 'Ada', email: ' \t ' }],
    ]
    await openProfile()
    for (const [name, fields] of kCases) {
      await t.test(name, async () => {
        await fill(fields)
        assert.equal(await update().isDisabled(), true)
        await page.press('#profile-name', 'Enter')
        assert.equal(pathOf(page), '/')
        assert.equal(await savedProfile(), null)
      })
    }
    await fill({ name: ' A ', email: ' a@b.example ' })
    assert.equal(await update().isEnabled(), true, 'enabled once both have text')
    assert.equal(profileRequests().length, 0)
  })
})

describe('saving', () => {
  const kCases = [
    {
      name: 'trimmed name and e-mail (case kept); blank fields and an empty rate left out',
      fields: { name: '  Ada Lovelace  ', email: '  Ada@Example.COM ', role: '   ', currency: 'EUR' },
      profile: { name: 'Ada Lovelace', email: 'Ada@Example.COM' },
      body: '{"email":"Ada@Example.COM","name":"Ada Lovelace"}',
    },
    {
      name: 'a rate of 0 sends neither rate nor currency',
      fields: { name: 'Ada', email: 'ada@example.org', rate: '0', currency: 'GBP' },
      profile: { name: 'Ada', email: 'ada@example.org' },
      body: '{"email":"ada@example.org","name":"Ada"}',
    },
    {
      name: 'a rate of 0.00, submitted with Enter',
      fields: { name: 'Ada', email: 'ada@example.org', rate: '0.00', currency: 'EUR' },
      enter: true,
      profile: { name: 'Ada', email: 'ada@example.org' },
      body: '{"email":"ada@example.org","name":"Ada"}',
    },
    {
      name: 'every field, a rate of 12.5 in GBP',
      fields: {
        name: 'Ada', email: 'ada@example.org', role: ' Counsel ', industry: 'Law ', description: ' Contracts and disputes.',
        rate: '12.5', currency: 'GBP',
      },
      profile: {
        name: 'Ada', email: 'ada@example.org', role: 'Counsel', industry: 'Law', description: 'Contracts and disputes.',
        ratePerQuery: 12.5, currency: 'GBP',
      },
      body: '{"email":"ada@example.org","name":"Ada","role":"Counsel","industry":"Law",' +
        '"description":"Contracts and disputes.","rate_per_query":12.5,"currency":"GBP"}',
    },
  ]
  for (const c of kCases) {
    it(c.name, async () => {
      fake.reset()
      await openProfile()
      await fill(c.fields)
      if (c.enter) await page.press('#profile-email', 'Enter')
      else await update().click()
      await onConnect()
      assert.deepEqual(await savedProfile(), c.profile)
      await until(async () => profileRequests().length, (n) => n === 1)
      assert.equal(JSON.stringify(profileRequests()[0].body), c.body)
    })
  }

  it('comes back filled in, the rate as its number text, and saves again with one request each', async (t) => {
    const kCases = [
      ['a rate of 12.5', { name: 'Ada', email: 'A@x.example', role: 'Counsel', ratePerQuery: 12.5, currency: 'GBP' },
        { name: 'Ada', email: 'A@x.example', role: 'Counsel', industry: '', description: '', rate: '12.5', currency: 'GBP' }],
      ['a rate of 3', { name: 'Bo', email: 'b@x.example', industry: 'Law', description: 'D', ratePerQuery: 3, currency: 'EUR' },
        { name: 'Bo', email: 'b@x.example', role: '', industry: 'Law', description: 'D', rate: '3', currency: 'EUR' }],
      ['no rate', { name: 'Cy', email: 'c@x.example' },
        { name: 'Cy', email: 'c@x.example', role: '', industry: '', description: '', rate: '', currency: 'USD' }],
    ]
    for (const [name, profile, shown] of kCases) {
      await t.test(name, async () => {
        await openProfile(JSON.stringify({ profile }))
        assert.deepEqual(await fieldValues(), shown)
        assert.equal(await update().textContent(), 'Update')
      })
    }
    // A save without a rate, then back through the sidebar: the currency chosen is not kept.
    fake.reset()
    await fill({ rate: '', currency: 'GBP', role: 'Clerk' })
    await update().click()
    await onConnect()
    await page.click('aside nav a:has-text("Profile")')
    assert.deepEqual(await fieldValues(),
      { name: 'Cy', email: 'c@x.example', role: 'Clerk', industry: '', description: '', rate: '', currency: 'USD' })
    await until(async () => profileRequests().length, (n) => n === 1)
  })
})

describe('the cloud call', () => {
  const kProfile = { name: 'Ada', email: 'ada@example.org' }
  it('is not awaited: the page is on "/connect" while the service has not answered', async () => {
    fake.reset()
    let answer
    fake.onRequest = () => new Promise((resolve) => {
      answer = resolve
    })
    try {
      await openProfile()
      await fill(kProfile)
      await update().click()
      await onConnect()
      await until(async () => answer !== undefined, (v) => v)
      assert.deepEqual(await savedProfile(), kProfile)
    } finally {
      fake.onRequest = null
      answer?.()
    }
  })

  it('fails unseen: an error reply or no service at all', async (t) => {
    const kCases = [
      ['a 500 reply', fake.apiUrl, { fail: { upsert_profile: { status: 500, body: 'down' } } }],
      ['nothing listening', 'http://127.0.0.1:9/api/v1', {}],
    ]
    for (const [name, apiUrl, scenario] of kCases) {
      await t.test(name, async () => {
        fake.reset(scenario)
        await openProfile(null, apiUrl)
        await fill(kProfile)
        await update().click()
        await onConnect()
        if (apiUrl === fake.apiUrl) await until(async () => profileRequests().length, (n) => n === 1)
        assert.deepEqual(await savedProfile(), kProfile)
        // Give a failure the time to show, were it shown anywhere.
        await page.waitForTimeout(200)
        assert.equal(await page.$$eval('[role="alert"]', (e) => e.length), 0)
        assert.equal(await title(page), 'Connect Email')
      })
    }
  })
})

describe('access', () => {
  it('names every field and reaches each in the order of the form', async (t) => {
    await openProfile()
    await fill({ name: 'Ada', email: 'ada@example.org' })
    await checkRolesAndNames(t, page, [
      ['textbox', 'Name'],
      ['textbox', 'Email'],
      ['textbox', 'Role'],
      ['textbox', 'Industry'],
      ['textbox', 'Description'],
      ['combobox', 'Currency'],
      ['spinbutton', 'Rate per query'],
      ['button', 'Update'],
    ])
    assert.deepEqual(await tabOrder(page), [
      'link "Profile"',
      'link "Your Kelvane"',
      'textbox "Name" [required]',
      'textbox "Email" [required]',
      'textbox "Role"',
      'textbox "Industry"',
      'textbox "Description"',
      'combobox "Currency"',
      'spinbutton "Rate per query"',
      'button "Update"',
    ])
  })

  it('leaves axe-core nothing to find, empty or filled in', async (t) => {
    await checkAxe(t, page, [
      ['a first visit', () => openProfile()],
      ['a saved profile', () => openProfile(JSON.stringify({ profile: { name: 'Ada', email: 'ada@example.org',
        role: 'Counsel', industry: 'Law', description: 'Contracts.', ratePerQuery: 0.5, currency: 'EUR' } }))],
    ])
  })

  it('puts focus on the title of the connect page after Update, not on a redirect at start', async () => {
    await openProfile()
    await fill({ name: 'Ada', email: 'ada@example.org' })
    await update().focus()
    await page.keyboard.press('Enter')
    await onConnect()
    assert.equal(await focusSettlesOn(page, 'heading "Connect Email" [level=1]'), 'heading "Connect Email" [level=1]')

    await openScripted(page, b.origin, '/no-such-page', null, config(fake.apiUrl))
    await page.waitForURL(`${b.origin}/`)
    assert.equal(await focusSettlesOn(page, 'the page body', 300), 'the page body')
  })
})
