// The connect page in headless Chromium: the entry check of stored sign-ins, connecting an
// account (detected or chosen provider, stored sign-in or browser sign-in), failures, removal.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { pathOf, savedText } from './support/frame.js'
import { bridgeCalls as calls, installScriptedBridge, openScripted, until } from './support/scripted-bridge.js'
import { checkAxe, checkRolesAndNames, focusSettlesOn, tabOrder } from './support/access.js'

const kConfig = {
  backend_mode: 'pod', api_url: 'http://127.0.0.1:9/api/v1', runpod_endpoint_id: null,
  runpod_api_key: null, api_key: null, org_name: null, org_subtitle: null,
}
const kProfile = { name: 'Ada', email: 'ada@example.org' }
const kChecking = 'Checking existing sessions...'

const mail = (id) => ({
  id: `raw-${id}`, from: 'ada@gmail.com', to: ['bob@example.org'], cc: [], subject: `Subject ${id}`,
  date: 'Mon, 1 Jan 2024 10:00:00 +0000', body: `Body ${id}`, message_id: `<${id}@mail>`,
})
const mails = (...ids) => ids.map(mail)
const signedIn = (username) => ({ value: { signed_in: true, username } })
const signedOut = (username = '') => ({ value: { signed_in: false, username } })
const account = (provider, email, emailCount) => ({ provider, email, status: 'connected', emailCount })

// One browser and one page for the file; each case loads the UI afresh with its own saved
// progress and bridge script.
let b
let shared
let script
before(async () => {
  b = await startBrowser()
  const context = await b.newContext({ get_app_config: { value: kConfig } })
  await installScriptedBridge(context)
  shared = await context.newPage()
})
after(async () => {
  await b?.close()
})

// `bridge` gives replies per command, `byProvider` per command and provider.
async function inPage({ bridge = {}, byProvider = {} }, body) {
  script = { ...bridge }
  for (const [name, replies] of Object.entries(byProvider)) script[name] = { byProvider: replies }
  await body(shared)
}
const openConnect = (saved) => openScripted(shared, b.origin, '/connect', saved, script)

const savedAccounts = async (page) => JSON.parse(await savedText(page)).connectedAccounts
const buildButton = (page) => page.locator('button', { hasText: 'Build Kelvane' })
const field = (page) => page.locator('input[type="email"]')
const connectButton = (page) => page.locator('section button', { hasText: /^(Connect|Connecting\.\.\.)$/ })

// The rows of "Connected Accounts": address, detail line, badge.
const rows = (page) =>
  page.$$eval('section li', (items) =>
    items.map((li) => [li.children[1].children[0].textContent, li.children[1].children[1].textContent, li.children[2].textContent]))

async function buildState(page) {
  const button = buildButton(page)
  return [await button.textContent(), await button.isEnabled()]
}

// Waits until the entry check has made `count` calls and ended.
async function entryCheckDone(page, count) {
  await until(() => calls(page), (c) => c.length >= count)
  await page.waitForFunction((text) => !document.body.textContent.includes(text), kChecking)
}

describe('entry check', () => {
  const check = (provider) => ['check_oauth_session', { provider }]
  const fetch = (provider) => ['fetch_oauth_emails', { provider }]
  const kCases = [
    {
      name: 'nobody signed in: both providers checked, nothing fetched',
      byProvider: { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } },
      calls: [check('gmail'), check('outlook')],
      accounts: [], rows: [], build: ['Build Kelvane (0 emails)', false],
    },
    {
      name: 'gmail signed in; outlook renewal failed',
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@gmail.com'), outlook: signedOut('ada@outlook.com') },
        fetch_oauth_emails: { gmail: { value: mails(1, 2, 2) } },
      },
      calls: [check('gmail'), fetch('gmail'), check('outlook')],
      accounts: [account('gmail', 'ada@gmail.com', 3)],
      rows: [['ada@gmail.com', 'Gmail -- 3 emails', 'connected']],
      build: ['Build Kelvane (3 emails)', true],
    },
    {
      name: 'signed in with an empty address: no fetch',
      byProvider: { check_oauth_session: { gmail: signedIn(''), outlook: signedOut() } },
      calls: [check('gmail'), check('outlook')],
      accounts: [], rows: [], build: ['Build Kelvane (0 emails)', false],
    },
    {
      name: 'a failed check ends the loop: outlook is not asked',
      byProvider: { check_oauth_session: { gmail: { error: 'OAuth error: Failed to load last user: locked' }, outlook: signedIn('ada@outlook.com') } },
      calls: [check('gmail')],
      accounts: [], rows: [], build: ['Build Kelvane (0 emails)', false],
    },
    {
      name: 'a failed fetch lists the account with 0 and goes on',
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@gmail.com'), outlook: signedIn('ada@outlook.com') },
        fetch_oauth_emails: { gmail: { error: 'IMAP error: IMAP fetch failed: x' }, outlook: { value: mails(7) } },
      },
      calls: [check('gmail'), fetch('gmail'), check('outlook'), fetch('outlook')],
      accounts: [account('gmail', 'ada@gmail.com', 0), account('outlook', 'ada@outlook.com', 1)],
      rows: [['ada@gmail.com', 'Gmail', 'connected'], ['ada@outlook.com', 'Outlook -- 1 emails', 'connected']],
      build: ['Build Kelvane (1 emails)', true],
    },
    {
      name: 'an account the first pass adds does not count in the second',
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@example.org'), outlook: signedIn('ada@example.org') },
        fetch_oauth_emails: { gmail: { value: mails(1, 2) }, outlook: { value: mails(3) } },
      },
      calls: [check('gmail'), fetch('gmail'), check('outlook'), fetch('outlook')],
      accounts: [account('outlook', 'ada@example.org', 1)],
      rows: [['ada@example.org', 'Outlook -- 1 emails', 'connected']],
      build: ['Build Kelvane (3 emails)', true],
    },
    {
      name: 'after a restart a listed account is fetched again (nothing gathered)',
      saved: [account('gmail', 'ada@gmail.com', 5), account('outlook', 'old@hotmail.com', 2)],
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@gmail.com'), outlook: signedOut() },
        fetch_oauth_emails: { gmail: { value: mails(1, 2) } },
      },
      calls: [check('gmail'), fetch('gmail'), check('outlook')],
      accounts: [account('outlook', 'old@hotmail.com', 2), account('gmail', 'ada@gmail.com', 2)],
      rows: [['old@hotmail.com', 'Outlook -- 2 emails', 'connected'], ['ada@gmail.com', 'Gmail -- 2 emails', 'connected']],
      build: ['Build Kelvane (2 emails)', true],
    },
  ]
  for (const c of kCases) {
    it(c.name, () =>
      inPage({ byProvider: c.byProvider }, async (page) => {
        await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: c.saved ?? [] }))
        await entryCheckDone(page, c.calls.length)
        await until(() => savedAccounts(page), (a) => JSON.stringify(a) === JSON.stringify(c.accounts))
        assert.deepEqual(await calls(page), c.calls)
        assert.deepEqual(await rows(page), c.rows)
        assert.deepEqual(await buildState(page), c.build)
        assert.equal(await page.$$eval('[role="alert"]', (e) => e.length), 0, 'nothing shown')
        assert.equal(await page.locator('h2', { hasText: 'Connected Accounts' }).count(), c.rows.length > 0 ? 1 : 0)
      }))
  }

  it('shows "Checking existing sessions..." while the check runs', () =>
    inPage({ byProvider: { check_oauth_session: { gmail: { hold: { signed_in: false, username: '' } }, outlook: signedOut() } } },
      async (page) => {
        await openConnect(JSON.stringify({ profile: kProfile }))
        await page.waitForSelector(`text=${kChecking}`)
        assert.ok(await connectButton(page).isVisible(), 'the check does not hide the connect row')
        await page.evaluate(() => window.__release('check_oauth_session:gmail'))
        await entryCheckDone(page, 2)
      }))

  it('fetches nothing for an account already gathered on an earlier entry; a new entry checks again', () =>
    inPage({
      bridge: { check_ner_model_status: { hold: { downloaded: true, model_path: '/m' } } },
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@gmail.com'), outlook: signedOut() },
        fetch_oauth_emails: { gmail: { value: mails(1, 2) } },
      },
    }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile }))
      await entryCheckDone(page, 3)
      await page.click('aside nav a:has-text("Profile")')
      await page.click('aside nav a:has-text("Connect")')
      await entryCheckDone(page, 5)
      assert.deepEqual((await calls(page)).map(([name, args]) => `${name}:${args.provider}`), [
        'check_oauth_session:gmail', 'fetch_oauth_emails:gmail', 'check_oauth_session:outlook',
        'check_oauth_session:gmail', 'check_oauth_session:outlook',
      ])
      assert.deepEqual(await buildState(page), ['Build Kelvane (2 emails)', true])
      await buildButton(page).click()
      assert.equal(pathOf(page), '/building')
      // The route changes before the page it leads to is drawn.
      await page.waitForFunction(() => document.querySelector('header h1')?.textContent === 'Build Kelvane')
    }))
})

describe('connecting an account', () => {
  // Nobody is signed in at entry unless a case says so; the entry check then makes two calls.
  const kCases = [
    {
      name: 'a consumer address in capitals with spaces: detected, browser sign-in with the trimmed text',
      typed: '  Ada.Lovelace@GMAIL.com ', check: { gmail: signedOut() },
      calls: [['check_oauth_session', { provider: 'gmail' }], ['connect_imap_oauth', { provider: 'gmail', username: 'Ada.Lovelace@GMAIL.com' }]],
      accounts: [account('gmail', 'Ada.Lovelace@GMAIL.com', 2)],
    },
    {
      name: 'the provider signed in as the typed address: fetched without a browser',
      typed: 'ada@hotmail.com', check: { outlook: signedIn('ada@hotmail.com') }, entryCalls: 3,
      calls: [['check_oauth_session', { provider: 'outlook' }], ['fetch_oauth_emails', { provider: 'outlook' }]],
      accounts: [account('outlook', 'ada@hotmail.com', 3)],
    },
    {
      name: 'signed in as the address in other letter case: browser sign-in',
      typed: 'Ada@Live.com', check: { outlook: signedIn('ada@live.com') }, entryCalls: 3,
      calls: [['check_oauth_session', { provider: 'outlook' }], ['connect_imap_oauth', { provider: 'outlook', username: 'Ada@Live.com' }]],
      accounts: [account('outlook', 'ada@live.com', 3), account('outlook', 'Ada@Live.com', 2)],
    },
    {
      name: 'signed in as another address: browser sign-in',
      typed: 'bob@googlemail.com', check: { gmail: signedIn('ada@gmail.com') }, entryCalls: 3,
      calls: [['check_oauth_session', { provider: 'gmail' }], ['connect_imap_oauth', { provider: 'gmail', username: 'bob@googlemail.com' }]],
      accounts: [account('gmail', 'ada@gmail.com', 3), account('gmail', 'bob@googlemail.com', 2)],
    },
    {
      name: 'renewal failed for the same address: browser sign-in',
      typed: 'ada@msn.com', check: { outlook: signedOut('ada@msn.com') },
      calls: [['check_oauth_session', { provider: 'outlook' }], ['connect_imap_oauth', { provider: 'outlook', username: 'ada@msn.com' }]],
      accounts: [account('outlook', 'ada@msn.com', 2)],
    },
  ]
  for (const c of kCases) {
    it(c.name, () =>
      inPage({
        bridge: { connect_imap_oauth: { value: mails('b1', 'b2') } },
        byProvider: {
          check_oauth_session: { gmail: signedOut(), outlook: signedOut(), ...c.check },
          fetch_oauth_emails: { gmail: { value: mails(1, 2, 3) }, outlook: { value: mails(1, 2, 3) } },
        },
      }, async (page) => {
        await openConnect(JSON.stringify({ profile: kProfile }))
        await entryCheckDone(page, c.entryCalls ?? 2)
        const before = (await calls(page)).length
        await field(page).fill(c.typed)
        await field(page).press('Enter')
        await until(() => calls(page), (made) => made.length >= before + c.calls.length)
        await until(() => field(page).inputValue(), (text) => text === '')
        assert.deepEqual(await savedAccounts(page), c.accounts)
        assert.deepEqual((await calls(page)).slice(before), c.calls)
        assert.equal(await page.$$eval('[role="alert"]', (e) => e.length), 0)
      }))
  }

  it('asks where an unknown domain is hosted, and connects with the chosen provider', () =>
    inPage({
      bridge: { connect_imap_oauth: { value: mails('c1', 'c2') } },
      byProvider: { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } },
    }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile }))
      await entryCheckDone(page, 2)
      const choice = page.locator('p', { hasText: 'hosted?' })
      for (const typed of ['ceo@acme.example', 'ceo@mail.gmail.com', 'ceo@gmail.com.example', 'ceo@outlook.co']) {
        await field(page).fill(` ${typed} `)
        assert.equal(await choice.count(), 0, 'typing hides the choice')
        await connectButton(page).click()
        assert.equal(await choice.textContent(), `Where is ${typed} hosted?`)
        assert.equal(await page.textContent('p:has-text("hosted?") .font-semibold'), typed)
        await field(page).press('Enter')
        assert.equal(await choice.count(), 1, 'the same address again leaves it shown')
      }
      assert.equal((await calls(page)).length, 2, 'no backend call for an unknown domain')
      assert.deepEqual(await page.$$eval('p:has-text("hosted?") + div button', (bs) => bs.map((x) => x.textContent)),
        ['Gmail / Google Workspace', 'Outlook / Microsoft 365'])
      await page.click('button:has-text("Outlook / Microsoft 365")')
      await until(() => savedAccounts(page), (a) => a.length === 1)
      assert.deepEqual((await calls(page)).slice(2), [
        ['check_oauth_session', { provider: 'outlook' }],
        ['connect_imap_oauth', { provider: 'outlook', username: 'ceo@outlook.co' }],
      ])
      assert.deepEqual(await rows(page), [['ceo@outlook.co', 'Outlook -- 2 emails', 'connected']])
      assert.equal(await choice.count(), 0)
      assert.deepEqual(await buildState(page), ['Build Kelvane (2 emails)', true])
    }))

  it('disables the field and buttons while connecting, and keeps the list when it fails', () =>
    inPage({
      bridge: { connect_imap_oauth: { error: 'OAuth error: Timed out waiting for the sign-in' } },
      byProvider: {
        check_oauth_session: { gmail: { hold: { signed_in: false, username: '' } }, outlook: signedOut() },
      },
    }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: [account('outlook', 'x@outlook.com', 4)] }))
      assert.equal(await connectButton(page).isDisabled(), true, 'an empty field')
      await field(page).fill('   ')
      assert.equal(await connectButton(page).isDisabled(), true, 'a field of blanks')
      await field(page).press('Enter')
      assert.equal((await calls(page)).length, 1, 'Enter with blanks calls nothing')
      await field(page).fill('ada@gmail.com')
      await connectButton(page).click()
      // The entry check's gmail call and the connect's are both held on the same key; the
      // page shows the connection under way meanwhile.
      await page.waitForSelector('button:has-text("Connecting...") .animate-spin')
      assert.equal(await field(page).isDisabled(), true)
      assert.equal(await connectButton(page).isDisabled(), true)
      assert.equal(await page.locator('li button').isEnabled(), true, 'remove stays usable')
      await page.evaluate(() => window.__release('check_oauth_session:gmail'))
      await page.waitForSelector('[role="alert"]')
      assert.equal(await page.textContent('[role="alert"]'), 'Failed to connect account')
      assert.equal(await page.locator('[role="alert"] svg.lucide-circle-alert').count(), 1)
      assert.equal(await field(page).inputValue(), 'ada@gmail.com', 'the field keeps its text')
      assert.equal(await connectButton(page).textContent(), 'Connect')
      assert.deepEqual(await savedAccounts(page), [account('outlook', 'x@outlook.com', 4)])
      assert.deepEqual(await buildState(page), ['Build Kelvane (0 emails)', false])

      await field(page).fill('ceo@acme.example')
      assert.equal(await page.locator('[role="alert"]').count(), 1, 'typing keeps the error')
      await connectButton(page).click()
      assert.equal(await page.locator('[role="alert"]').count(), 0, 'a new attempt clears it')
    }))

  it('replaces an address listed already, moving it to the end', () =>
    inPage({
      bridge: { connect_imap_oauth: { value: mails(8, 9) } },
      byProvider: { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } },
    }, async (page) => {
      const listed = [account('outlook', 'ada@gmail.com', 4), account('gmail', 'bob@gmail.com', 1)]
      await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: listed }))
      await entryCheckDone(page, 2)
      await field(page).fill('ada@gmail.com')
      await connectButton(page).click()
      await until(() => savedAccounts(page), (a) => a[1]?.email === 'ada@gmail.com')
      assert.deepEqual(await rows(page), [
        ['bob@gmail.com', 'Gmail -- 1 emails', 'connected'], ['ada@gmail.com', 'Gmail -- 2 emails', 'connected'],
      ])
    }))
})

describe('removing an account', () => {
  it('signs the provider out, keeps the messages, and disables Build once the list is empty', () =>
    inPage({
      bridge: { sign_out_oauth: { error: 'OAuth error: Keyring entry deletion failed: locked' } },
      byProvider: {
        check_oauth_session: { gmail: signedIn('ada@gmail.com'), outlook: signedIn('ada@outlook.com') },
        fetch_oauth_emails: { gmail: { value: mails(1, 2) }, outlook: { value: mails(3) } },
      },
    }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile }))
      await entryCheckDone(page, 4)
      await until(() => savedAccounts(page), (a) => a.length === 2)
      const before = (await calls(page)).length
      await page.click('li:has-text("ada@gmail.com") button')
      await until(() => savedAccounts(page), (a) => a.length === 1)
      assert.deepEqual((await calls(page)).slice(before), [['sign_out_oauth', { provider: 'gmail' }]])
      assert.deepEqual(await rows(page), [['ada@outlook.com', 'Outlook -- 1 emails', 'connected']])
      assert.deepEqual(await buildState(page), ['Build Kelvane (3 emails)', true])
      assert.equal(await page.$$eval('[role="alert"]', (e) => e.length), 0, 'a failed sign-out shows nothing')

      await page.click('li:has-text("ada@outlook.com") button')
      await until(() => savedAccounts(page), (a) => a.length === 0)
      assert.deepEqual((await calls(page)).slice(before + 1), [['sign_out_oauth', { provider: 'outlook' }]])
      assert.equal(await page.locator('h2', { hasText: 'Connected Accounts' }).count(), 0)
      assert.deepEqual(await buildState(page), ['Build Kelvane (3 emails)', false])
    }))
})

describe('texts', () => {
  it('shows the card texts, the field placeholder and the badge colours', () =>
    inPage({ byProvider: { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } } }, async (page) => {
      const listed = [account('gmail', 'a@gmail.com', 1), { ...account('outlook', 'b@outlook.com', 0), status: 'error' },
        { ...account('gmail', 'c@gmail.com', 0), status: 'pending' },
        { ...account('gmail', 'd@gmail.com', 0), status: 'constructor' }]
      await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: listed }))
      await entryCheckDone(page, 2)
      assert.equal(await page.textContent('h2:has-text("Add Account")'), 'Add Account')
      assert.equal(await page.locator('h2:has-text("Add Account") svg.lucide-plus').count(), 1)
      assert.ok(await page.isVisible('text=Connect your Gmail or Outlook account via OAuth to import sent emails.'))
      assert.equal(await field(page).getAttribute('placeholder'), 'you@gmail.com')
      const badges = await page.$$eval('section li > span', (s) => s.map((x) => [x.textContent, x.className.match(/bg-\w+-\d+/)[0]]))
      assert.deepEqual(badges, [['connected', 'bg-green-100'], ['error', 'bg-red-100'], ['pending', 'bg-gray-100'],
        ['constructor', 'bg-gray-100']])
      assert.equal(await page.locator('li svg.lucide-mail').count(), 4)
      assert.equal(await page.locator('li button svg.lucide-trash2').count(), 4)
    }))
})

describe('access', () => {
  it('names the address field and each remove button, and reaches them in order', (t) =>
    inPage({ byProvider: { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } } }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: [account('gmail', 'ada@gmail.com', 3)] }))
      await entryCheckDone(page, 2)
      await checkRolesAndNames(t, page, [
        ['textbox', 'Email address'],
        ['button', 'Remove ada@gmail.com'],
      ])
      await field(page).fill('ada@gmail.com')
      assert.deepEqual(await tabOrder(page), [
        'link "Profile"',
        'link "Connect"',
        'link "Your Kelvane"',
        'button "Remove ada@gmail.com"',
        'textbox "Email address"',
        'button "Connect"',
      ])
    }))

  const nobodySignedIn = { check_oauth_session: { gmail: signedOut(), outlook: signedOut() } }
  const listed = [account('gmail', 'a@gmail.com', 3), account('outlook', 'b@outlook.com', 0), account('gmail', 'c@gmail.com', 1)]

  it('leaves axe-core nothing to find with no account, accounts listed, the provider choice and an error', (t) =>
    inPage({ bridge: { connect_imap_oauth: { error: 'OAuth error: denied' } }, byProvider: nobodySignedIn }, async (page) => {
      await checkAxe(t, page, [
        ['no account yet', async (p) => {
          await openConnect(JSON.stringify({ profile: kProfile }))
          await entryCheckDone(p, 2)
        }],
        ['accounts listed and the provider choice', async (p) => {
          await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: listed }))
          await entryCheckDone(p, 2)
          await field(p).fill('ceo@acme.example')
          await field(p).press('Enter')
          await p.waitForSelector('p:has-text("hosted?")')
        }],
        ['a failed connection', async (p) => {
          await p.click('button:has-text("Gmail / Google Workspace")')
          await p.waitForSelector('[role="alert"]')
        }],
      ])
    }))

  it('after a provider choice, focus goes back to "Connect" for another try, or to the emptied field', (t) =>
    inPage({
      byProvider: { ...nobodySignedIn, connect_imap_oauth: { gmail: { error: 'OAuth error: denied' }, outlook: { value: mails(1) } } },
    }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile }))
      await entryCheckDone(page, 2)
      await field(page).fill('ceo@acme.example')
      const kCases = [
        ['Gmail / Google Workspace', 'a failed connection', 'button "Connect"'],
        ['Outlook / Microsoft 365', 'a connection made', 'textbox "Email address"'],
      ]
      for (const [choice, outcome, focused] of kCases) {
        await t.test(outcome, async () => {
          await field(page).press('Enter')
          await page.getByRole('button', { name: choice, exact: true }).focus()
          await page.keyboard.press('Enter')
          assert.equal(await focusSettlesOn(page, focused), focused)
        })
      }
      assert.deepEqual(await savedAccounts(page), [account('outlook', 'ceo@acme.example', 1)])
    }))

  it("after Remove, focus goes to the next row's remove button, else the one before, else the field", (t) =>
    inPage({ byProvider: nobodySignedIn }, async (page) => {
      await openConnect(JSON.stringify({ profile: kProfile, connectedAccounts: listed }))
      await entryCheckDone(page, 2)
      const kSteps = [
        ['b@outlook.com', 'button "Remove c@gmail.com"'],
        ['c@gmail.com', 'button "Remove a@gmail.com"'],
        ['a@gmail.com', 'textbox "Email address"'],
      ]
      for (const [removed, focused] of kSteps) {
        await t.test(removed, async () => {
          await page.getByRole('button', { name: `Remove ${removed}`, exact: true }).focus()
          await page.keyboard.press('Enter')
          assert.equal(await focusSettlesOn(page, focused), focused)
        })
      }
      assert.deepEqual(await savedAccounts(page), [])
    }))
})
