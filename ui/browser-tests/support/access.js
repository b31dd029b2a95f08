// What assistive technology and the keyboard get from a page: controls found by role and
// accessible name (Chromium's own computation, through Playwright), the order in which Tab
// visits them, and what axe-core finds in the page's markup.
import assert from 'node:assert/strict'
import axe from 'axe-core'

// The focused element as `role "name"`, the first line of its accessibility snapshot.
export async function focusedControl(page) {
  const snapshot = await page.locator(':focus').ariaSnapshot()
  return snapshot.split('\n')[0].replace(/^- /, '').replace(/:$/, '')
}

const kOnBody = 'the page body'

// The focused control once it is `expected`, or whatever has focus when `ms` have passed ("the
// page body" when nothing has): for a focus that moves after an asynchronous call settles.
export async function focusSettlesOn(page, expected, ms = 5000) {
  const deadline = Date.now() + ms
  for (;;) {
    const onBody = await page.evaluate(() => document.activeElement === null || document.activeElement === document.body)
    const now = onBody ? kOnBody : await focusedControl(page).catch(() => kOnBody)
    if (now === expected || Date.now() > deadline) return now
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

// Tab from the start of the document until focus leaves the page; gives each control reached,
// in order. `limit` stops a page whose focus never leaves (a trap).
export async function tabOrder(page, limit = 60) {
  // A blurred control stays the starting point of Tab, so start from a mark at the top instead.
  await page.evaluate(() => {
    const mark = document.createElement('span')
    mark.tabIndex = -1
    mark.id = '__tab-start'
    document.body.prepend(mark)
    mark.focus()
  })
  const order = []
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab')
    if (i === 0) await page.evaluate(() => document.getElementById('__tab-start')?.remove())
    const inside = await page.evaluate(() => document.activeElement !== null && document.activeElement !== document.body)
    if (!inside) break
    order.push(await focusedControl(page))
  }
  return order
}

// Each case is [role, name, count?]: exactly `count` (default 1) elements of that role carry
// that accessible name, matched whole.
export async function checkRolesAndNames(t, page, cases) {
  for (const [role, name, count = 1] of cases) {
    await t.test(`${role} "${name}"`, async () => {
      assert.equal(await page.getByRole(role, { name, exact: true }).count(), count)
    })
  }
}

// axe-core's findings on the page as it stands, one line per rule: `rule: target, target`.
// Colour contrast is left out: the theme's colours are given, not chosen here.
export async function axeFindings(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axe.source })
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { rules: { 'color-contrast': { enabled: false } } })
    return violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  })
}

// Each case is [name, reach]: `reach(page)` brings the page into a state, where axe-core must
// find nothing.
export async function checkAxe(t, page, cases) {
  for (const [name, reach] of cases) {
    await t.test(`axe: ${name}`, async () => {
      await reach(page)
      assert.deepEqual(await axeFindings(page), [])
    })
  }
}
