// Reading the frame of the UI in a page: the sidebar's entries, the header, the saved text.
export const kProgressKey = 'vestriel-progress'

// Loads the UI at `path` in `page` (a fresh start of the UI), after writing `saved` (a text, or
// null for nothing stored) as the saved progress. Resolves once the layout is drawn.
export async function openApp(page, origin, path, saved = null) {
  // A page already showing the UI is idle, so it writes nothing more; only a new one needs an
  // empty page of the origin first.
  if (!page.url().startsWith(origin)) await page.goto(`${origin}/__blank`)
  await page.evaluate(
    ([key, text]) => (text === null ? localStorage.removeItem(key) : localStorage.setItem(key, text)),
    [kProgressKey, saved],
  )
  await page.goto(`${origin}${path}`)
  await page.waitForSelector('header h1')
}

// Loads the UI again without touching the saved progress, as a restart of the application does.
export async function restartApp(page, origin, path) {
  await page.goto(`${origin}${path}`)
  await page.waitForSelector('header h1')
}

// Each navigation row holds its mark, its label and maybe a badge; live rows are links.
export function sidebarEntries(page) {
  return page.$$eval('aside nav a, aside nav [aria-disabled="true"]', (rows) =>
    rows.map((row) => ({
      label: row.children[1].textContent,
      live: row.tagName === 'A',
      badge: row.children[2]?.textContent ?? null,
      current: row.getAttribute('aria-current') === 'page',
    })),
  )
}

export async function liveAndGreyed(page) {
  const entries = await sidebarEntries(page)
  return {
    live: entries.filter((e) => e.live).map((e) => e.label),
    greyed: entries.filter((e) => !e.live).map((e) => e.label),
  }
}

export const title = (page) => page.textContent('header h1')
export const pathOf = (page) => new URL(page.url()).pathname
export const savedText = (page) => page.evaluate((key) => localStorage.getItem(key), kProgressKey)
export const brand = (page) =>
  page.$$eval('aside > div:first-child > div > div', (lines) => lines.map((l) => l.textContent))
