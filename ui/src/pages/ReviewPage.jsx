// The review of the messages the local build kept: the user ticks what goes to the cloud,
// corrects scrubbed subjects and bodies, and submits the ticked set to the backend.
// Nothing reaches the backend before the submit; nothing is kept in the saved progress.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { CircleAlert, LoaderCircle, Search } from 'lucide-react'
import { backendCommands } from '../backend/commands.js'
import ConfirmDialog from '../components/ConfirmDialog.jsx'
import ReviewRow from '../components/ReviewRow.jsx'
import { kPrimaryButton } from '../components/buttons.js'
import { focusFirst, focusLost, useFocusAfterRender } from '../components/focus.js'
import { reviewSearch } from './review_search.js'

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

// The rows that the label filter and the search text let through, in their order. A search
// of only blanks filters nothing; otherwise the text as typed, lower-cased, must occur in the
// lower-cased subject, sender or body. `search` holds what earlier searches learnt.
export function visibleItems(rows, filter, text, search = reviewSearch()) {
  const byLabel = (row) => filter === 'all' || row.classification === filter
  if (text.trim() === '') return filter === 'all' ? rows : rows.filter(byLabel)
  const at = search.matches(rows, text)
  return rows.filter((row, i) => at[i] >= 0 && byLabel(row))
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

  const searchState = useMemo(reviewSearch, [])
  const visible = useMemo(() => visibleItems(rows, filter, search, searchState), [rows, filter, search, searchState])
  // The texts are made ready for searching while the user reads, a slice at a time, so that
  // the first keystroke does not wait for the whole mailbox.
  useEffect(() => {
    let timer = null
    const slice = () => {
      timer = searchState.warm(rows, performance.now() + 8) ? null : setTimeout(slice, 0)
    }
    if (rows.length > 0) timer = setTimeout(slice, 0)
    return () => clearTimeout(timer)
  }, [rows, searchState])
  const pages = Math.max(1, Math.ceil(visible.length / kPageSize))
  // Edits can shrink the list under the current page; the last page is shown then, so the
  // user is never left on a page past the end without a control to go back.
  const shownPage = Math.min(page, pages - 1)
  const shown = visible.slice(shownPage * kPageSize, (shownPage + 1) * kPageSize)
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

  // The row handlers stay the same functions from render to render, so that a keystroke in one
  // row draws that row again and not the other nineteen.
  const toggleIncluded = useCallback(
    (id) =>
      setTicks(({ rule, flipped }) => {
        const next = new Set(flipped)
        if (!next.delete(id)) next.add(id)
        return { rule, flipped: next }
      }),
    [],
  )
  // An edit can take the row being typed in out of the search's results, and its field with
  // it; focus then goes to the row that took its place, or to the search field.
  const afterRender = useFocusAfterRender()
  const searchField = useRef(null)
  const rowList = useRef(null)
  const shownNow = useRef(shown)
  shownNow.current = shown
  const editRow = useCallback(
    (id, key, value) => {
      const at = shownNow.current.findIndex((row) => row.id === id)
      afterRender(() => {
        if (!focusLost()) return
        const next = rowList.current?.children[at]?.querySelector('[data-row-toggle]')
        focusFirst(next, searchField.current)
      })
      setRows((all) => all.map((row) => (row.id === id ? { ...row, [key]: value } : row)))
    },
    [afterRender],
  )
  const toggleExpanded = useCallback((id) => setExpanded((open) => (open === id ? null : id)), [])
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
            ref={searchField}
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

      <div ref={rowList} data-rows className="space-y-2">
        {shown.map((row) => (
          <ReviewRow
            key={row.id}
            row={row}
            included={ticked(ticks, row)}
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
