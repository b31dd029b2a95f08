// The review list's search at mailbox size. A keystroke must not scan every message's text
// (some 40 MB at 20,000 messages), so each row keeps its lower-cased subject, sender and body
// as one text, with a small Bloom filter of that text's two- and three-letter pieces: a row
// whose filter lacks a piece of the needle cannot contain it, and only the rest are scanned.
// Results of recent needles are kept, so that typing on from a needle scans only its matches
// from where they matched, and Backspace finds the shorter needle's result ready.

// Between the fields, so that no needle without it matches across two of them.
const kSeparator = '\u0000'
const kRecentNeedles = 16

function lower(text) {
  return typeof text === 'string' ? text.toLowerCase() : ''
}

// The hashes of the pieces of `text` that begin at `at`: the pair, and the triple when there is one.
function pairHash(a, b) {
  return Math.imul(a, 0x9e3779b1) ^ Math.imul(b, 0x85ebca77)
}
function tripleHash(pair, c) {
  return Math.imul(pair ^ Math.imul(c, 0xc2b2ae3d), 0x27d4eb2f) ^ 0x165667b1
}

// Bits per filter: about four per letter, so that a quarter of them are set.
function filterWords(length) {
  let words = 8
  while (words * 32 < length * 4 && words < 2048) words *= 2
  return words
}

function buildFilter(text) {
  const words = filterWords(text.length)
  const filter = new Uint32Array(words)
  const mask = words * 32 - 1
  let a = text.charCodeAt(0)
  let b = text.charCodeAt(1)
  for (let i = 0; i + 1 < text.length; i++) {
    const pair = pairHash(a, b)
    let h = pair & mask
    filter[h >>> 5] |= 1 << (h & 31)
    if (i + 2 < text.length) {
      const c = text.charCodeAt(i + 2)
      h = tripleHash(pair, c) & mask
      filter[h >>> 5] |= 1 << (h & 31)
      a = b
      b = c
    }
  }
  return filter
}

function needleHashes(needle) {
  const hashes = []
  for (let i = 0; i + 1 < needle.length; i++) {
    const pair = pairHash(needle.charCodeAt(i), needle.charCodeAt(i + 1))
    hashes.push(pair)
    if (i + 2 < needle.length) hashes.push(tripleHash(pair, needle.charCodeAt(i + 2)))
  }
  return hashes
}

function mayHold(filter, hashes) {
  const mask = filter.length * 32 - 1
  for (const hash of hashes) {
    const h = hash & mask
    if ((filter[h >>> 5] & (1 << (h & 31))) === 0) return false
  }
  return true
}

function entryOf(row) {
  const text = [lower(row.subject_scrubbed), lower(row.from_scrubbed), lower(row.body_scrubbed)].join(kSeparator)
  return { row, text, filter: buildFilter(text) }
}

// Where `needle` first occurs in the entry's text from `from` on, or -1. A needle that holds
// the separator is looked for in each field alone.
function firstAt(entry, needle, hashes, from) {
  if (needle.includes(kSeparator)) {
    const fields = [entry.row.subject_scrubbed, entry.row.from_scrubbed, entry.row.body_scrubbed]
    return fields.some((field) => lower(field).includes(needle)) ? 0 : -1
  }
  if (!mayHold(entry.filter, hashes)) return -1
  return entry.text.indexOf(needle, from)
}

// One search state per page. `matches(rows, needle)` gives, per row of `rows`, where the
// lower-cased `needle` first occurs in its texts, -1 where it does not.
export function reviewSearch() {
  // Index-aligned with the rows last seen; an entry serves while its row is the same object.
  let entries = []
  let seenRows = null
  // needle → first positions, for `seenRows`, the latest last.
  let recent = new Map()

  // Results are handed out to be read at once, never kept, so they are brought up to date in
  // place: a keystroke in a row allocates nothing of the list's length.
  function entriesFor(rows) {
    if (rows === seenRows) return
    if (entries.length !== rows.length) entries.length = rows.length
    const changed = []
    for (let i = 0; i < rows.length; i++) {
      const held = entries[i]
      if (held === undefined || held.row !== rows[i]) changed.push(i)
    }
    for (const i of changed) entries[i] = entryOf(rows[i])
    // An edit changes a row or two: the held results stay and only those rows are looked at
    // again. A new list (another length) starts afresh.
    const aligned = seenRows !== null && seenRows.length === rows.length
    if (aligned && changed.length < rows.length / 8) {
      for (const [needle, at] of recent) {
        const hashes = needleHashes(needle)
        for (const i of changed) at[i] = firstAt(entries[i], needle, hashes, 0)
      }
    } else {
      recent = new Map()
    }
    seenRows = rows
  }

  function search(rows, needle) {
    const hashes = needleHashes(needle)
    const at = new Int32Array(rows.length)
    // The longest recent needle inside this one: only its matches can match, from where it
    // matched on, less its offset here. Else a recent needle that holds this one: its matches
    // match for sure, and only the others need their filter and a scan.
    let narrower = null
    let wider = null
    for (const [held, positions] of recent) {
      if (needle.includes(held) && (narrower === null || held.length > narrower.needle.length)) {
        narrower = { needle: held, positions, offset: needle.indexOf(held) }
      } else if (held.includes(needle) && wider === null) {
        wider = { positions }
      }
    }
    for (let i = 0; i < rows.length; i++) {
      const entry = entries[i]
      if (narrower !== null) {
        const from = narrower.positions[i]
        at[i] = from < 0 ? -1 : firstAt(entry, needle, hashes, Math.max(0, from - narrower.offset))
      } else if (wider !== null && wider.positions[i] >= 0) {
        at[i] = entry.text.indexOf(needle)
      } else {
        at[i] = firstAt(entry, needle, hashes, 0)
      }
    }
    return at
  }

  return {
    matches(rows, needle) {
      entriesFor(rows)
      const key = needle.toLowerCase()
      let at = recent.get(key)
      if (at === undefined) at = search(rows, key)
      recent.delete(key)
      recent.set(key, at)
      if (recent.size > kRecentNeedles) recent.delete(recent.keys().next().value)
      return at
    },
    // Builds the entries ahead of the first search, a slice at a time; whether all are built.
    warm(rows, until) {
      // Once searched, the entries follow the rows through `matches` alone.
      if (seenRows === null) {
        for (let i = 0; i < rows.length; i++) {
          if (entries[i] !== undefined && entries[i].row === rows[i]) continue
          if (performance.now() > until) return false
          entries[i] = entryOf(rows[i])
        }
      }
      return true
    },
  }
}
