// The review of the messages the local build kept: the user ticks what goes to the cloud,
// corrects scrubbed subjects and bodies, and submits the ticked set to the backend.
// Nothing reaches the backend before the submit; nothing is kept in the saved progress.
import { useEffect, useMemo, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { CircleAlert, LoaderCircle, Search } from 'lucide-react'
import { backendCommands } from '../backend/commands.js'
import ConfirmDialog from '../components/ConfirmDialog.jsx'
import ReviewRow from '../components/ReviewRow.jsx'
import { kPrimaryButton } from '../components/buttons.js'

const kPageSize = 20
const kFilters = ['all', 'work', 'personal']

// A message without a verdict at its position counts as personal, and only work is ticked.
export function reviewItems(emails, classifications) {
  return emails.map((email, i) => {
    const classification = classifications?.[i]?.label === 'work' ? 'work' : 'personal'
    return { ...email, classification, included: classification === 'work' }
  })
}

// The ticks, kept apart from the rows: a bulk button sets the rule and clears the rows ticked
// against it, instead of copying tens of thousands of records. `rule` is null until a bulk
// button is used: each row then keeps the tick it came with.
const kRules = {
  all: () => true,
  none: () => false,
  work: (row) => row.classification === 'work',
}
const kInitialTicks = { rule: null, flipped: new Set() }

function ticked(ticks, row) {
  const base = ticks.rule === null ? row.included : kRules[ticks.rule](row)
  return ticks.flipped.has(row.id) ? !base : base
}

function lower(text) {
  return typeof text === 'string' ? text.toLowerCase() : ''
}

// The lower-cased subject, sender and body of each row, made once per text and kept by row
// id: every keystroke would otherwise lower-case the whole mailbox again (tens of megabytes at
// 20,000 messages). Ticks copy a row but keep its texts, so the held ones still serve; an
// edit brings a new text, which is lower-cased anew.
export function searchTexts() {
  const byId = new Map()
  return (row) => {
    const held = byId.get(row.id)
    if (
      held !== undefined &&
      held.subject === row.subject_scrubbed &&
      held.from === row.from_scrubbed &&
      held.body === row.body_scrubbed
    ) {
      return held.lowered
    }
    const lowered = [lower(row.subject_scrubbed), lower(row.from_scrubbed), lower(row.body_scrubbed)]
    byId.set(row.id, { subject: row.subject_scrubbed, from: row.from_scrubbed, body: row.body_scrubbed, lowered })
    return lowered
  }
}

export function visibleItems(rows, filter, search, texts = searchTexts()) {
  const byLabel = filter === 'all' ? rows : rows.filter((row) => row.classification === filter)
  if (search.trim() === '') return byLabel
  const needle = search.toLowerCase()
  return byLabel.filter((row) => texts(row).some((text) => text.includes(needle)))
}

// Errors raised inside the page keep their own message; a backend rejection (a text) does not
// reach the user.
function pageError(error, fixed) {
  return error instanceof Error ? error.message : fixed
}

function Spinner() {
  return (
    <div className="flex justify-center py-16" role="status">
      <LoaderCircle size={32} className="animate-spin text-[var(--color-primary)]" />
    </div>
  )
}

function ErrorBox({ text }) {
  return (
    <div role="alert" className="flex items-center gap-2 rounded-xl bg-red-50 p-4 text-sm text-[var(--color-danger)]">
      <CircleAlert size={20} className="shrink-0" />
      <span>{text}</span>
    </div>
  )
}

const kSmallButton =
  'cursor-pointer rounded-lg border border-[var(--color-border)] bg-[var(--color-surface)] px-3 py-1.5 text-xs font-medium hover:bg-[var(--color-surface-hover)]'
const kPagerButton = `${kSmallButton} disabled:cursor-not-allowed disabled:opacity-40`

export default function ReviewPage() {
  const navigate = useNavigate()
  const [rows, setRows] = useState([])
  const [ticks, setTicks] = useState(kInitialTicks)
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState(null)
  const [search, setSearch] = useState('')
  const [filter, setFilter] = useState('all')
  const [expanded, setExpanded] = useState(null)
  const [page, setPage] = useState(0)
  const [confirmOpen, setConfirmOpen] = useState(false)

  useEffect(() => {
    let active = true
    async function load() {
      // Both calls are under way together; the page waits for both before it shows anything.
      const [emails, classifications] = await Promise.allSettled([
        backendCommands.getDedupedEmails(),
        backendCommands.getEmailClassifications(),
      ])
      if (!active) return
      try {
        if (emails.status === 'rejected') throw emails.reason
        if (classifications.status === 'rejected') throw classifications.reason
        setRows(reviewItems(emails.value, classifications.value))
      } catch (e) {
        setError(pageError(e, 'Failed to load emails'))
      }
      setLoading(false)
    }
    load()
    return () => {
      active = false
    }
  }, [])

  const texts = useMemo(searchTexts, [])
  const visible = useMemo(() => visibleItems(rows, filter, search, texts), [rows, filter, search, texts])
  const pages = Math.max(1, Math.ceil(visible.length / kPageSize))
  // Edits can shrink the list under the current page; the last page is shown then, so the
  // user is never left on a page past the end without a control to go back.
  const shownPage = Math.min(page, pages - 1)
  const shown = visible.slice(shownPage * kPageSize, (shownPage + 1) * kPageSize).map((row) => {
    const included = ticked(ticks, row)
    return row.included === included ? row : { ...row, included }
  })
  const selected = useMemo(() => rows.reduce((n, row) => n + (ticked(ticks, row) ? 1 : 0), 0), [rows, ticks])

  // A pager button that turns disabled under the keyboard would drop focus to the page's
  // start; focus moves to the other pager button instead.
  const previousButton = useRef(null)
  const nextButton = useRef(null)
  const focusAfterPaging = useRef(null)
  useEffect(() => {
    focusAfterPaging.current?.current?.focus()
    focusAfterPaging.current = null
  }, [shownPage])
  function turnPage(to, from) {
    if (document.activeElement === from.current && (to === 0 || to === pages - 1))
      focusAfterPaging.current = from === nextButton ? previousButton : nextButton
    setPage(to)
  }

  const changeRow = (id, change) => setRows((all) => all.map((row) => (row.id === id ? change(row) : row)))
  const toggleIncluded = (id) =>
    setTicks(({ rule, flipped }) => {
      const next = new Set(flipped)
      if (!next.delete(id)) next.add(id)
      return { rule, flipped: next }
    })
  const editRow = (id, key, value) => changeRow(id, (row) => ({ ...row, [key]: value }))
  const toggleExpanded = (id) => setExpanded((open) => (open === id ? null : id))
  const tickAll = (rule) => setTicks({ rule, flipped: new Set() })

  async function submit() {
    setConfirmOpen(false)
    // Every ticked row goes, whatever is filtered or paged away; the page's own label does not.
    const emails = rows
      .filter((row) => ticked(ticks, row))
      .map(({ classification: _label, ...email }) => ({ ...email, included: true }))
    try {
      await backendCommands.saveReviewedEmails(emails)
      navigate('/processing')
    } catch (e) {
      setError(pageError(e, 'Failed to save reviewed emails'))
    }
  }

  if (loading) return <Spinner />
  if (error !== null) return <ErrorBox text={error} />

  return (
    <div className="mx-auto max-w-4xl space-y-4">
      <div className="card flex flex-wrap items-center gap-3">
        <span data-count="selected" className="rounded-full bg-green-100 px-3 py-1 text-sm font-medium text-green-700">
          {selected} work selected
        </span>
        <span data-count="unchecked" className="rounded-full bg-gray-100 px-3 py-1 text-sm font-medium text-gray-600">
          {rows.length - selected} personal unchecked
        </span>
        <span data-count="total" className="ml-auto text-sm text-[var(--color-text-muted)]">
          {rows.length} total emails
        </span>
      </div>

      <div className="card flex flex-wrap items-center gap-3">
        <div className="relative min-w-48 flex-1">
          <Search size={16} className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-[var(--color-text-muted)]" />
          <input
            type="text"
            value={search}
            placeholder="Search emails..."
            aria-label="Search emails"
            onChange={(e) => {
              setSearch(e.target.value)
              setPage(0)
            }}
            className="w-full rounded-lg border border-[var(--color-border)] bg-[var(--color-surface)] py-2 pr-3 pl-9 text-sm outline-none focus:border-[var(--color-primary)]"
          />
        </div>
        <div role="group" aria-label="Filter by label" className="flex gap-2">
          {kFilters.map((value) => (
            <button
              key={value}
              type="button"
              data-filter={value}
              aria-pressed={filter === value}
              onClick={() => {
                setFilter(value)
                setPage(0)
              }}
              className={`cursor-pointer rounded-full px-3 py-1.5 text-sm font-medium ${
                filter === value
                  ? 'bg-[var(--color-sage-dim)] text-[var(--color-text)]'
                  : 'bg-[var(--color-bg)] text-[var(--color-text-muted)]'
              }`}
            >
              {value.charAt(0).toUpperCase() + value.slice(1)}
            </button>
          ))}
        </div>
      </div>

      <div role="group" aria-label="Selection" className="flex gap-2">
        <button type="button" className={kSmallButton} onClick={() => tickAll('work')}>
          Select All Work
        </button>
        <button type="button" className={kSmallButton} onClick={() => tickAll('all')}>
          Select All
        </button>
        <button type="button" className={kSmallButton} onClick={() => tickAll('none')}>
          Deselect All
        </button>
      </div>

      <div data-rows className="space-y-2">
        {shown.map((row) => (
          <ReviewRow
            key={row.id}
            row={row}
            expanded={expanded === row.id}
            onToggleIncluded={toggleIncluded}
            onToggleExpanded={toggleExpanded}
            onEdit={editRow}
          />
        ))}
      </div>

      {pages > 1 && (
        <nav data-pager aria-label="Pages" className="flex items-center justify-center gap-4">
          <button
            ref={previousButton}
            type="button"
            className={kPagerButton}
            disabled={shownPage === 0}
            onClick={() => turnPage(Math.max(0, shownPage - 1), previousButton)}
          >
            Previous
          </button>
          <span className="text-sm text-[var(--color-text-muted)]">
            Page {shownPage + 1} of {pages}
          </span>
          <button
            ref={nextButton}
            type="button"
            className={kPagerButton}
            disabled={shownPage >= pages - 1}
            onClick={() => turnPage(Math.min(pages - 1, shownPage + 1), nextButton)}
          >
            Next
          </button>
        </nav>
      )}

      <button
        type="button"
        data-submit
        disabled={selected === 0}
        onClick={() => setConfirmOpen(true)}
        className={`${kPrimaryButton} w-full px-4 py-3`}
      >
        Submit {selected} Emails for Processing
      </button>

      {confirmOpen && (
        <ConfirmDialog
          title="Submit for Cloud Processing"
          message="Your selected emails will be sent to the cloud for AI knowledge extraction. This cannot be undone. Make sure you've reviewed the emails and are comfortable with the PII scrubbing."
          confirmLabel="Submit"
          cancelLabel="Go Back"
          onConfirm={submit}
          onCancel={() => setConfirmOpen(false)}
        />
      )}
    </div>
  )
}
