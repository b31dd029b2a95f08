// One message of the review list: a header line that opens and closes its detail panel, and
// the panel with the editable subject and body, the marked body and the redactions.
// Every mail text is rendered as text, never as markup.
import { memo, useId } from 'react'
import { ChevronDown, ChevronRight } from 'lucide-react'
import PiiHighlight from './PiiHighlight.jsx'

const kLabelPill = {
  work: 'bg-blue-100 text-blue-700',
  personal: 'bg-orange-100 text-orange-700',
}

// The webview's own date format for the locale, without the time; nothing for a date the
// webview cannot read, rather than "Invalid Date".
function shownDate(text) {
  if (!text) return ''
  const date = new Date(text)
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString()
}

const kFieldLabel = 'mb-1 block text-xs font-semibold text-[var(--color-text-muted)]'
const kField =
  'w-full rounded-lg border border-[var(--color-border)] bg-[var(--color-surface)] px-3 py-2 text-sm outline-none focus:border-[var(--color-primary)]'

function DetailPanel({ id, row, onEdit }) {
  const replacements = row.pii_replacements ?? []
  return (
    <div id={id} className="space-y-4 border-t border-[var(--color-border)] px-4 py-4">
      <label className="block">
        <span className={kFieldLabel}>Subject</span>
        <input
          type="text"
          value={row.subject_scrubbed}
          onChange={(e) => onEdit(row.id, 'subject_scrubbed', e.target.value)}
          className={kField}
        />
      </label>
      <div>
        <span className={kFieldLabel}>Body (highlighted)</span>
        <div data-highlighted-body className="rounded-lg border border-[var(--color-border)] bg-[var(--color-bg)] p-3 text-sm leading-relaxed">
          <PiiHighlight body={row.body_scrubbed} replacements={replacements} />
        </div>
      </div>
      <label className="block">
        <span className={kFieldLabel}>Body (editable)</span>
        <textarea
          rows={6}
          value={row.body_scrubbed}
          onChange={(e) => onEdit(row.id, 'body_scrubbed', e.target.value)}
          className={`${kField} resize-y`}
        />
      </label>
      {replacements.length > 0 && (
        <div>
          <span className={kFieldLabel}>PII Replacements</span>
          {/* Long originals (addresses) break anywhere, so a narrow card never scrolls sideways. */}
          <table className="w-full border-collapse text-left text-sm [&_td]:[overflow-wrap:anywhere]">
            <thead>
              <tr className="text-xs text-[var(--color-text-muted)]">
                <th className="py-1 pr-3 font-semibold">Category</th>
                <th className="py-1 pr-3 font-semibold">Original</th>
                <th className="py-1 font-semibold">Replacement</th>
              </tr>
            </thead>
            <tbody>
              {replacements.map((r, i) => (
                <tr key={i} className="border-t border-[var(--color-border)]">
                  <td className="py-1 pr-3">{r.category}</td>
                  <td className="py-1 pr-3">{r.original}</td>
                  <td className="py-1">
                    <span className="pii-highlight">{r.replacement}</span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  )
}

// `included` is the row's tick, kept apart from the record by the page.
function ReviewRow({ row, included, expanded, onToggleIncluded, onToggleExpanded, onEdit }) {
  const panelId = useId()
  const redactions = row.pii_replacements?.length ?? 0
  const date = shownDate(row.date)
  const subject = row.subject_scrubbed ? row.subject_scrubbed : '(no subject)'
  return (
    <div
      data-row-id={row.id}
      className={`rounded-2xl bg-[var(--color-surface)] shadow-sm ${included ? '' : 'opacity-60'}`}
    >
      {/* On a narrow card the sender, date, count and chevron wrap below the subject rather
          than squeeze it; a cut subject keeps its whole text as the hover text.
          The whole line opens the panel; the button inside carries that action for the keyboard
          and screen readers, and its click bubbles up to the line like any other. The checkbox
          sits beside the button, not in it: a control inside a button is not reachable. */}
      <div
        data-row-header
        onClick={() => onToggleExpanded(row.id)}
        className="flex cursor-pointer items-center gap-3 px-4 py-3"
      >
        <input
          type="checkbox"
          checked={included}
          aria-label={`Include "${subject}" from ${row.from_scrubbed || 'no sender'}${date ? `, ${date}` : ''}`}
          onChange={() => onToggleIncluded(row.id)}
          onClick={(e) => e.stopPropagation()}
          className="h-4 w-4 shrink-0 cursor-pointer"
        />
        <button
          type="button"
          data-row-toggle
          aria-expanded={expanded}
          aria-controls={expanded ? panelId : undefined}
          className="flex min-w-0 flex-1 cursor-pointer flex-wrap items-center gap-x-3 gap-y-1 text-left"
        >
          <span className={`shrink-0 rounded-full px-2 py-0.5 text-xs font-medium ${kLabelPill[row.classification]}`}>
            {row.classification}
          </span>
          <span data-subject title={subject} className="min-w-0 flex-[1_1_10rem] truncate text-sm font-medium">
            {subject}
          </span>
          <span data-from className="max-w-[30%] shrink-0 truncate text-xs text-[var(--color-text-muted)]">
            {row.from_scrubbed}
          </span>
          {date !== '' && <span data-date className="shrink-0 text-xs text-[var(--color-text-muted)]">{date}</span>}
          {redactions > 0 && (
            <span data-pii-count className="shrink-0 rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-700">
              {redactions} PII
            </span>
          )}
          {expanded ? (
            <ChevronDown size={16} className="shrink-0 text-[var(--color-text-muted)]" />
          ) : (
            <ChevronRight size={16} className="shrink-0 text-[var(--color-text-muted)]" />
          )}
        </button>
      </div>
      {expanded && <DetailPanel id={panelId} row={row} onEdit={onEdit} />}
    </div>
  )
}

export default memo(ReviewRow)
