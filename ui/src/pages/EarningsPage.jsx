import { useCallback, useEffect, useRef, useState } from 'react'
import { DollarSign, RefreshCw } from 'lucide-react'
import { cloudApi } from '../cloud/api.js'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { useBareScrollRegion } from '../components/scroll_region.js'

// Every code but these two is shown in dollars, no code included.
const kSymbols = { GBP: '£', EUR: '€' }

const symbolOf = (currency) => kSymbols[currency] ?? '$'
const fixed2 = (value) => Number(value ?? 0).toFixed(2)

function sessionLabel(id) {
  return `${Array.from(String(id ?? '')).slice(0, 8).join('')}...`
}

function Figure({ value, caption, large = false }) {
  return (
    <div className="flex flex-col items-center">
      <span className={large ? 'text-4xl font-bold' : 'text-xl font-semibold'}>{value}</span>
      <span className="text-sm text-[var(--color-text-muted)]">{caption}</span>
    </div>
  )
}

function Summary({ earnings }) {
  const symbol = earnings ? symbolOf(earnings.currency) : '$'
  return (
    <section className="card flex flex-col items-center gap-4 text-center" aria-label="Summary">
      <DollarSign size={32} className="text-[var(--color-success)]" />
      <Figure large value={earnings ? `${symbol}${fixed2(earnings.total_earned)}` : '--'} caption="Total Earned" />
      <div className="flex gap-12">
        <Figure value={String(earnings ? (earnings.total_queries ?? 0) : 0)} caption="Total Queries" />
        <Figure value={`${symbol}${fixed2(earnings?.rate_per_query)}/query`} caption="Current Rate" />
      </div>
    </section>
  )
}

function StatusPill({ status }) {
  const colours = status === 'paid' ? 'bg-blue-100 text-blue-700' : 'bg-green-100 text-green-700'
  return <span className={`rounded-full px-2 py-0.5 text-xs font-medium ${colours}`}>{String(status ?? '')}</span>
}

function Sessions({ earnings, loading }) {
  const sessions = Array.isArray(earnings?.sessions) ? earnings.sessions : []
  // The table scrolls sideways when the card is narrower; the keyboard scrolls it once focused.
  const [table, setTable] = useState(null)
  const bare = useBareScrollRegion(table)
  const scroller = bare ? { role: 'region', 'aria-label': 'Sessions', tabIndex: 0 } : {}
  let content
  if (sessions.length > 0) {
    const symbol = symbolOf(earnings.currency)
    content = (
      <div ref={setTable} className="overflow-x-auto" {...scroller}>
        <table className="w-full text-sm">
          <thead>
            <tr className="text-[var(--color-text-muted)]">
              <th className="py-2 text-left font-medium">Date</th>
              <th className="py-2 text-left font-medium">Session</th>
              <th className="py-2 text-right font-medium">Queries</th>
              <th className="py-2 text-right font-medium">Earned</th>
              <th className="py-2 text-right font-medium">Status</th>
            </tr>
          </thead>
          <tbody>
            {sessions.map((session, index) => (
              <tr key={index} className="border-t border-[var(--color-border)]">
                <td className="py-2 text-left">{new Date(session.created_at).toLocaleDateString()}</td>
                <td className="py-2 text-left font-mono text-xs">{sessionLabel(session.session_id)}</td>
                <td className="py-2 text-right">{String(session.queries ?? 0)}</td>
                <td className="py-2 text-right font-bold">{`${symbol}${fixed2(session.amount_earned)}`}</td>
                <td className="py-2 text-right">
                  <StatusPill status={session.status} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    )
  } else {
    content = (
      <p className="m-0 text-sm text-[var(--color-text-muted)]">
        {loading ? 'Loading...' : 'No sessions yet. Earnings will appear here after your kelvane is queried.'}
      </p>
    )
  }
  return (
    <section className="card" aria-label="Session History">
      <h2 className="m-0 mb-4 text-base font-semibold">Session History</h2>
      {content}
    </section>
  )
}

// What the cloud service reports as earned by the last built knowledge base.
export default function EarningsPage() {
  const { kelvaneResult } = useAppProgress()
  const held = kelvaneResult !== null && kelvaneResult !== undefined
  const exportId = kelvaneResult?.exportId
  const [earnings, setEarnings] = useState(null)
  const [loading, setLoading] = useState(false)
  const [error, setError] = useState(null)
  // Only the latest load may set the page: a reply for a former export id is dropped.
  const latest = useRef(0)

  const load = useCallback(async () => {
    if (!held) return
    const ticket = ++latest.current
    setLoading(true)
    setError(null)
    try {
      const report = await cloudApi.getKelvaneEarnings(exportId)
      if (ticket === latest.current) setEarnings(report)
    } catch (failure) {
      // A failed refresh keeps the figures of the last success standing under the message.
      if (ticket === latest.current) setError(failure instanceof Error ? failure.message : 'Failed to load earnings')
    } finally {
      if (ticket === latest.current) setLoading(false)
    }
  }, [held, exportId])

  useEffect(() => {
    load()
  }, [load])

  if (!held) {
    return (
      <div className="flex justify-center py-24">
        <p className="m-0 text-sm text-[var(--color-text-muted)]">
          No kelvane has been built yet. Complete the pipeline first.
        </p>
      </div>
    )
  }

  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-6">
      <Summary earnings={earnings} />
      <div className="flex justify-end">
        <button
          type="button"
          onClick={load}
          disabled={loading}
          className="flex items-center gap-2 rounded-xl border border-[var(--color-border)] bg-[var(--color-surface)] px-3 py-2 text-sm font-medium disabled:opacity-60"
        >
          <RefreshCw size={16} className={loading ? 'animate-spin' : ''} />
          Refresh
        </button>
      </div>
      {error && (
        <div role="alert" className="rounded-xl bg-red-50 px-4 py-3 text-sm text-[var(--color-danger)]">
          {error}
        </div>
      )}
      <Sessions earnings={earnings} loading={loading} />
    </div>
  )
}
