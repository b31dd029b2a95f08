// The building page in headless Chromium: the nine steps and their calls, the model downloads
// only when missing, a failure at several steps (badges, the error text as the backend gave it,
// no later call), no gathered messages, and a run that goes on after the page was left.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowser } from './support/browser.js'
import { pathOf, savedText, title } from './support/frame.js'
import { bridgeCalls, installScriptedBridge, openScripted, until } from './support/scripted-bridge.js'
import { axeFindings, focusSettlesOn, tabOrder } from './support/access.js'

const kConfig = {
  backend_mode: 'pod', api_url: 'http://127.0.0.1:9/api/v1', runpod_endpoint_id: null,
  runpod_api_key: null, api_key: null, org_name: null, org_subtitle: null,
}
const kProfile = { name: 'Ada', email: 'ada@example.org', role: 'Counsel', industry: 'Law' }
const kLabels = [
  'Checking NER model', 'Checking embedding model', 'Loading emails into pipeline', 'Enabling NER scrubbing',
  'Scrubbing PII from emails', 'Deduplicating emails', 'Embedding emails', 'Clustering emails',
  'Classifying work vs personal',
]
const mail = (id) => ({
  id: `raw-${id}`, from: 'ada@gmail.com', to: ['bob@example.org'], cc: [], subject: `Subject ${id}`,
  date: 'Mon, 1 Jan 2024 10:00:00 +0000', body: `Body ${id}`, message_id: `<${id}@mail>`,
})
const kMails = [mail(1), mail(2), mail(3)]
const onDisk = { value: { downloaded: true, model_path: '/models/x' } }
const missing = { value: { downloaded: false, model_path: '/models/x' } }

let b
let page
before(async () => {
  b = await startBrowser()
  const context = await b.newContext({ get_app_config: { value: kConfig } })
  await installScriptedBridge(context)
  page = await context.newPage()
})
after(async () => {
  await b?.close()
})

const buildButton = () => page.locator('button', { hasText: 'Build Kelvane' })
const saved = async () => JSON.parse(await savedText(page))

// The connect page gathers the messages (the entry check finds a Gmail sign-in), then its
// build button leads to the building page. `script` adds the pipeline's replies.
async function startBuild(script, { profile = kProfile, record = {} } = {}) {
  await openScripted(page, b.origin, '/connect', JSON.stringify({ profile, ...record }), {
    check_ner_model_status: onDisk,
    check_model_status: onDisk,
    check_oauth_session: { byProvider: { gmail: { value: { signed_in: true, username: 'ada@gmail.com' } } } },
    fetch_oauth_emails: { byProvider: { gmail: { value: kMails } } },
    ...script,
  })
  await clickBuild()
}

async function clickBuild() {
  await until(() => buildButton().isEnabled(), (enabled) => enabled)
  await buildButton().click()
}

// Waits until the element shows the text: a click changes the route a moment before the page it
// leads to is drawn.
const drawn = (selector, text) =>
  page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text])

// The path changes a moment before the new page is drawn.
async function onReview() {
  await page.waitForURL('**/review')
  await page.waitForFunction(() => document.querySelector('header h1')?.textContent === 'Review Emails')
}

// The pipeline's calls, without those of the connect page and of the review page it lands on.
const kOtherPagesCalls = ['check_oauth_session', 'fetch_oauth_emails', 'get_deduped_emails', 'get_email_classifications']
const pipelineCalls = async () => (await bridgeCalls(page)).filter(([name]) => !kOtherPagesCalls.includes(name))
const callNames = async () => (await pipelineCalls()).map(([name]) => name)

// Each row as [label, status], the status read from what the badge shows; a row whose badge
// tint or label colour does not go with it reads as "mismatch".
function steps() {
  return page.$$eval('main ol li', (items) => {
    const theme = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim()
    const colour = (value) => {
      const probe = document.createElement('span')
      probe.style.color = value
      document.body.append(probe)
      const rgb = getComputedStyle(probe).color
      probe.remove()
      return rgb
    }
    const looks = {
      completed: ['bg-green-100', theme('--color-success')],
      active: ['bg-blue-100', theme('--color-text')],
      error: ['bg-red-100', theme('--color-danger')],
      pending: ['bg-gray-100', theme('--color-text-muted')],
    }
    return items.map((li, index) => {
      const [badge, label] = li.children
      const svg = badge.querySelector('svg')?.getAttribute('class') ?? ''
      let status = 'pending'
      if (svg.includes('lucide-check')) status = 'completed'
      else if (svg.includes('lucide-loader-circle') && svg.includes('animate-spin')) status = 'active'
      else if (svg.includes('lucide-circle-alert')) status = 'error'
      else if (badge.textContent !== String(index + 1)) status = 'unknown'
      const [tint, text] = looks[status] ?? ['', '']
      const fits = badge.className.includes(tint) && getComputedStyle(label).color === colour(text)
      return [label.textContent, fits ? status : `mismatch ${status}`]
    })
  })
}

const statuses = (completed, current, after) => [
  ...Array(completed).fill('completed'), ...(current ? [current] : []), ...Array(after).fill('pending'),
]
const withLabels = (list) => kLabels.map((label, i) => [label, list[i]])

describe('a run to the end', () => {
  const all = ['set_raw_emails', 'update_settings', 'scrub_emails', 'deduplicate_emails', 'embed_emails', 'cluster_emails']
  const kCases = [
    {
      name: 'both models on disk, the profile\'s role and industry',
      script: {},
      calls: ['check_ner_model_status', 'check_model_status', ...all, 'classify_emails'],
      classify: { jobTitle: 'Counsel', industry: 'Law' },
    },
    {
      name: 'the NER model missing, a profile without role and an empty industry',
      script: { check_ner_model_status: missing },
      profile: { name: 'Ada', email: 'ada@example.org', industry: '' },
      calls: ['check_ner_model_status', 'download_ner_model', 'check_model_status', ...all, 'classify_emails'],
      classify: { jobTitle: null, industry: null },
    },
    {
      name: 'both models missing, no profile',
      script: { check_ner_model_status: missing, check_model_status: missing },
      profile: null,
      calls: ['check_ner_model_status', 'download_ner_model', 'check_model_status', 'download_model', ...all,
        'classify_emails'],
      classify: { jobTitle: null, industry: null },
    },
  ]
  for (const c of kCases) {
    it(c.name, async () => {
      await startBuild(c.script, { profile: c.profile === undefined ? kProfile : c.profile })
      await onReview()
      assert.equal(await title(page), 'Review Emails')
      assert.equal((await saved()).buildComplete, true)
      const calls = await pipelineCalls()
      assert.deepEqual(calls.map(([name]) => name), c.calls)
      const args = Object.fromEntries(calls.map(([name, a]) => [name, a]))
      assert.deepEqual(args.set_raw_emails, { emails: kMails })
      assert.deepEqual(args.update_settings, { nerEnabled: true })
      assert.deepEqual(args.classify_emails, c.classify)
      for (const name of c.calls.filter((n) => !['set_raw_emails', 'update_settings', 'classify_emails'].includes(n))) {
        assert.deepEqual(args[name], {}, name)
      }
    })
  }

  it('shows the steps as they pass, and runs all nine again on a new entry', async () => {
    await startBuild({ scrub_emails: { hold: [] } })
    await drawn('main h2', 'Building Your Kelvane')
    assert.equal(await page.textContent('main h2 + p'),
      'Processing 3 emails locally on your device. This may take a few minutes.')
    await until(callNames, (names) => names.includes('scrub_emails'))
    assert.deepEqual(await steps(), withLabels(statuses(4, 'active', 4)))
    assert.equal(await page.$$eval('main ol li', (ls) => ls.map((l) => l.children.length).join()), '3,3,3,3,3,3,3,3,2',
      'a rule after every row but the last')
    assert.equal(await page.locator('[role="alert"]').count(), 0)
    await page.evaluate(() => window.__release('scrub_emails'))
    await onReview()

    await page.click('aside nav a:has-text("Connect")')
    await clickBuild()
    await until(callNames, (names) => names.filter((n) => n === 'scrub_emails').length === 2)
    await page.evaluate(() => window.__release('scrub_emails'))
    await onReview()
    assert.equal((await callNames()).filter((n) => n === 'check_ner_model_status').length, 2)
    assert.equal((await callNames()).filter((n) => n === 'classify_emails').length, 2)
  })
})

describe('a failing step', () => {
  const kCases = [
    {
      name: 'the NER download (step 1)', step: 0,
      script: {
        check_ner_model_status: missing,
        download_ner_model: { error: 'Model download error: NER model download failed: Model download error: HTTP error for http://hub/m: 404' },
      },
      last: 'download_ner_model',
    },
    {
      name: 'the embedding model check (step 2), after a finished build',
      step: 1, record: { buildComplete: true },
      script: { check_model_status: { error: 'IO error: Permission denied (os error 13)' } },
      last: 'check_model_status',
    },
    {
      name: 'the hand-over of the messages (step 3)', step: 2,
      script: { set_raw_emails: { error: 'invalid args `emails` for command `set_raw_emails`: missing field `body`' } },
      last: 'set_raw_emails',
    },
    {
      name: 'a rejection that is no text (step 5)', step: 4,
      script: { scrub_emails: { error: { code: 7, detail: 'worker lost' } } },
      text: '{"code":7,"detail":"worker lost"}',
      last: 'scrub_emails',
    },
    {
      name: 'the embedding (step 7)', step: 6,
      script: { embed_emails: { error: 'Embed error: Model not downloaded. Download the model first.' } },
      last: 'embed_emails',
    },
    {
      name: 'the classification (step 9)', step: 8,
      script: { classify_emails: { error: 'Classify error: No embeddings available. Run embedding first.' } },
      last: 'classify_emails',
    },
  ]
  for (const c of kCases) {
    it(c.name, async () => {
      await startBuild(c.script, { record: c.record })
      await page.waitForSelector('[role="alert"]')
      const failing = Object.values(c.script).find((reply) => 'error' in reply).error
      assert.equal(await page.textContent('[role="alert"]'), c.text ?? failing)
      assert.deepEqual(await steps(), withLabels(statuses(c.step, 'error', 8 - c.step)))
      const names = await callNames()
      assert.equal(names.at(-1), c.last, 'no call after the failing one')
      assert.equal(names.includes('classify_emails'), c.last === 'classify_emails')
      await page.waitForTimeout(100)
      assert.equal((await callNames()).length, names.length)
      assert.equal(pathOf(page), '/building')
      assert.equal((await saved()).buildComplete, c.record?.buildComplete ?? false)
    })
  }
})

describe('entry without messages', () => {
  it('shows the message, marks step 1 and calls nothing', async () => {
    await openScripted(page, b.origin, '/building', JSON.stringify({ profile: kProfile, buildComplete: true }))
    await page.waitForSelector('[role="alert"]')
    assert.equal(await page.textContent('[role="alert"]'), 'No emails loaded. Go back and connect an account first.')
    assert.equal(await page.textContent('main h2 + p'),
      'Processing 0 emails locally on your device. This may take a few minutes.')
    assert.deepEqual(await steps(), withLabels(statuses(0, 'error', 8)))
    assert.deepEqual(await bridgeCalls(page), [])
    assert.equal((await saved()).buildComplete, true)
  })
})

describe('leaving the page', () => {
  it('goes on with the run and lands on "/review" with the build saved as complete', async () => {
    await startBuild({ embed_emails: { hold: 3 } })
    await until(callNames, (names) => names.includes('embed_emails'))
    await page.click('aside nav a:has-text("Profile")')
    await drawn('header h1', 'Profile Setup')
    assert.equal((await saved()).buildComplete, false)
    await page.evaluate(() => window.__release('embed_emails'))
    await onReview()
    assert.equal((await saved()).buildComplete, true)
    assert.deepEqual((await callNames()).slice(-3), ['embed_emails', 'cluster_emails', 'classify_emails'])
  })

  it('a new run takes over from one still going: the earlier one calls nothing more', async () => {
    await startBuild({ embed_emails: { hold: 3 } })
    await until(callNames, (names) => names.includes('embed_emails'))
    await page.click('aside nav a:has-text("Connect")')
    await clickBuild()
    // The new run waits for the earlier run's call in flight before its first call.
    await page.waitForTimeout(100)
    assert.deepEqual(await steps(), withLabels(statuses(0, 'active', 8)))
    assert.equal((await callNames()).filter((n) => n === 'check_ner_model_status').length, 1)

    await page.evaluate(() => window.__release('embed_emails'))
    await until(callNames, (names) => names.filter((n) => n === 'embed_emails').length === 2)
    const names = await callNames()
    assert.deepEqual(names.slice(names.indexOf('embed_emails') + 1), [
      'check_ner_model_status', 'check_model_status', 'set_raw_emails', 'update_settings', 'scrub_emails',
      'deduplicate_emails', 'embed_emails',
    ])
    assert.equal(pathOf(page), '/building')
    assert.equal((await saved()).buildComplete, false)
    await page.evaluate(() => window.__release('embed_emails'))
    await onReview()
    assert.deepEqual((await callNames()).filter((n) => n === 'classify_emails'), ['classify_emails'])
  })
})

describe('access', () => {
  // What a screen reader gets of the list: each badge's status word, and the one line of the
  // live region that is announced as it changes.
  const heard = () =>
    page.evaluate(() => ({
      badges: [...document.querySelectorAll('main ol li > [role="img"]')].map((b) => b.getAttribute('aria-label')),
      line: document.querySelector('main [role="status"]')?.textContent ?? null,
    }))
  const badges = (done, now, waiting) => [...Array(done).fill('done'), ...(now ? [now] : []), ...Array(waiting).fill('waiting')]

  const kCases = [
    {
      name: 'the step under way',
      script: { scrub_emails: { hold: [] }, deduplicate_emails: { hold: null } },
      waitFor: 'scrub_emails',
      heard: { badges: badges(4, 'in progress', 4), line: 'Step 5 of 9, Scrubbing PII from emails: in progress' },
      release: 'scrub_emails',
      then: { badges: badges(5, 'in progress', 3), line: 'Step 6 of 9, Deduplicating emails: in progress' },
    },
    {
      name: 'a failed step',
      script: { embed_emails: { error: 'Embed error: Model not downloaded. Download the model first.' } },
      waitFor: 'embed_emails',
      heard: { badges: badges(6, 'failed', 2), line: 'Step 7 of 9, Embedding emails: failed' },
    },
  ]
  for (const c of kCases) {
    it(`announces ${c.name} in a live region, and names each badge`, async () => {
      await startBuild(c.script)
      await until(callNames, (names) => names.includes(c.waitFor))
      await until(heard, (h) => h.line === c.heard.line)
      assert.deepEqual(await heard(), c.heard)
      assert.equal(await page.getByRole('list').locator('li').count(), 9)
      assert.deepEqual(await axeFindings(page), [])
      if (!c.release) return
      await page.evaluate((name) => window.__release(name), c.release)
      await until(heard, (h) => h.line === c.then.line)
      assert.deepEqual(await heard(), c.then)
      await page.evaluate(() => window.__release('deduplicate_emails'))
      await onReview()
      const title = 'heading "Review Emails" [level=1]'
      assert.equal(await focusSettlesOn(page, title), title, 'focus on the title of the page the run lands on')
    })
  }

  it('the keyboard reaches the live sidebar entries, named by their labels', async () => {
    await startBuild({ scrub_emails: { hold: [] } })
    await until(callNames, (names) => names.includes('scrub_emails'))
    assert.deepEqual(await tabOrder(page), ['link "Profile"', 'link "Connect"', 'link "Your Kelvane"'])
    await page.evaluate(() => window.__release('scrub_emails'))
    await onReview()
  })
})
