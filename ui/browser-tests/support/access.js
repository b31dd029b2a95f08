// What assistive technology and the keyboard get from a page: controls found by role and
// accessible name (Chromium's own computation, through Playwright), and the order in which Tab
// visits them.
import assert from 'node:assert/strict'

// The focused element as `role "name"`, the first line of its accessibility snapshot.
export async function focusedControl(page) {
  const snapshot = await page.locator(':focus').ariaSnapshot()
  return snapshot.split('\n')[0].replace(/^- /, '').replace(/:$/, '')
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
