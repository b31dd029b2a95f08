import { useEffect, useId, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { Download, Mail, Plus, Trash2 } from 'lucide-react'
import { cloudApi } from '../cloud/api.js'
import { base64ToBytes, saveDialog, writeFile } from '../backend/shell.js'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { kPrimaryButton } from '../components/buttons.js'
import { focusFirst, focusLost, useFocusAfterRender } from '../components/focus.js'
import { failureText } from './failure_text.js'

const kZipFilters = [{ name: 'ZIP Archive', extensions: ['zip'] }]

const isNonEmptyText = (value) => typeof value === 'string' && value !== ''
const isPresent = (value) => value !== undefined && value !== null

// Figures of a listed entry. A reply the service got wrong shows odd figures, never a broken page.
function kelvaneFigures(record) {
  const byType = record.num_vectors_by_type ?? {}
  const counts = {
    rules: Number(byType.rules ?? 0),
    memories: Number(byType.memories ?? 0),
    opinions: Number(byType.opinions ?? 0),
  }
  const { profile, cost } = record
  let currency = 'USD'
  if (isNonEmptyText(profile?.currency)) currency = profile.currency
  else if (isNonEmptyText(cost?.currency)) currency = cost.currency
  // A rate of 0 in the profile counts: it makes the knowledge base free whatever the cost says.
  let rate = 0
  if (isPresent(profile?.rate_per_query)) rate = Number(profile.rate_per_query)
  else if (isPresent(cost?.rate)) rate = Number(cost.rate)
  return {
    counts,
    knowledgeItems: counts.rules + counts.memories + counts.opinions,
    currency,
    rateText: rate > 0 ? `${currency} ${rate.toFixed(2)} / query` : 'Free',
    totalQueries: Number(record.usage?.total_queries ?? 0),
    totalEarnedText: `${currency} ${Number(record.total_earned ?? 0).toFixed(2)}`,
  }
}

// The archive that the last build returned inline, else the export download, as bytes.
async function archiveBytes(kelvaneResult, kelvaneId) {
  const inline = kelvaneResult?.kelvaneZipB64
  if (isNonEmptyText(inline)) return base64ToBytes(inline)
  // A plain GET: the export address takes no key in either mode.
  const response = await fetch(cloudApi.downloadExport(kelvaneId))
  if (!response.ok) throw new Error(`Failed to fetch kelvane: ${response.status}`)
  return new Uint8Array(await response.arrayBuffer())
}

function Spinner() {
  return (
    <div className="flex flex-col items-center justify-center gap-3 py-24">
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-[var(--color-primary)] border-t-transparent" />
      <p className="m-0 text-sm text-[var(--color-text-muted)]">Loading kelvane...</p>
    </div>
  )
}

function EmptyState({ buttonRef }) {
  const navigate = useNavigate()
  return (
    <div className="flex justify-center py-12">
      <div className="card flex max-w-md flex-col items-center gap-4 text-center">
        <div className="flex h-16 w-16 items-center justify-center rounded-full bg-[var(--color-sage-dim)]">
          <Download size={28} className="text-[var(--color-primary)]" />
        </div>
        <h2 className="m-0 text-xl font-semibold">No Kelvane Built Yet</h2>
        <p className="m-0 text-sm text-[var(--color-text-muted)]">
          Connect your email and build your first Knowledge Kelvane to see it here.
        </p>
        <button
          ref={buttonRef}
          type="button"
          onClick={() => navigate('/connect')}
          className={`${kPrimaryButton} flex items-center gap-2 px-4 py-2`}
        >
          <Plus size={16} />
          Build Your Kelvane
        </button>
      </div>
    </div>
  )
}

// A label and its value on one line; `below`, when given, is a second value on a line of its own
// (a list of a definition list's term stays inside that term's group).
function Row({ label, value, sub = false, below = null }) {
  const wrap = below ? 'flex-wrap gap-y-2' : ''
  return (
    <div className={`flex items-center justify-between ${wrap} ${sub ? 'pl-4 text-xs text-[var(--color-text-muted)]' : 'text-sm'}`}>
      <dt>{label}</dt>
      <dd className="m-0 font-medium">{value}</dd>
      {below && <dd className="m-0 w-full">{below}</dd>}
    </div>
  )
}

function Details({ record, figures, accounts }) {
  const { counts } = figures
  return (
    <section className="card">
      <h3 className="m-0 mb-4 text-base font-semibold">Kelvane Details</h3>
      <dl className="m-0 flex flex-col gap-2">
        <Row label="Knowledge Items" value={figures.knowledgeItems.toLocaleString()} />
        {counts.rules > 0 && <Row sub label="Rules" value={String(counts.rules)} />}
        {counts.memories > 0 && <Row sub label="Memories" value={String(counts.memories)} />}
        {counts.opinions > 0 && <Row sub label="Opinions" value={String(counts.opinions)} />}
        <Row label="Vectors" value={Number(record.num_vectors ?? 0).toLocaleString()} />
        <Row
          label="Connected Accounts"
          value={String(accounts.length)}
          below={
            accounts.length > 0 && (
              <ul className="m-0 flex list-none flex-wrap gap-2 p-0" aria-label="Connected accounts">
                {accounts.map((account) => (
                  <li
                    key={account.email}
                    className="flex items-center gap-1 rounded-full bg-[var(--color-bg)] px-3 py-1 text-xs"
                  >
                    <Mail size={12} />
                    {account.email}
                  </li>
                ))}
              </ul>
            )
          }
        />
        <Row label="Rate" value={figures.rateText} />
      </dl>
    </section>
  )
}

function Usage({ figures }) {
  return (
    <section className="card">
      <h3 className="m-0 mb-4 text-base font-semibold">Usage &amp; Earnings</h3>
      <dl className="m-0 flex flex-col gap-2">
        <Row label="Total Queries" value={figures.totalQueries.toLocaleString()} />
        <Row label="Total Earned" value={figures.totalEarnedText} />
      </dl>
    </section>
  )
}

function DeleteControl({ confirming, deleting, onAsk, onConfirm, onCancel, refs }) {
  const questionId = useId()
  if (!confirming) {
    return (
      <button
        ref={refs.ask}
        type="button"
        onClick={onAsk}
        className="flex w-full items-center justify-center gap-2 rounded-xl border border-[var(--color-danger)] bg-transparent px-4 py-3 text-sm font-semibold text-[var(--color-danger)]"
      >
        <Trash2 size={16} />
        Delete Kelvane
      </button>
    )
  }
  return (
    <div role="alertdialog" aria-labelledby={questionId} className="flex flex-col gap-3 rounded-xl border border-[var(--color-danger)] p-4">
      <p id={questionId} className="m-0 text-sm">Are you sure? This will permanently delete your kelvane and all earnings data.</p>
      <div className="flex gap-3">
        <button
          ref={refs.confirm}
          type="button"
          onClick={onConfirm}
          disabled={deleting}
          className="flex-1 rounded-xl bg-[var(--color-danger)] px-4 py-2 text-sm font-semibold text-white disabled:opacity-60"
        >
          {deleting ? 'Deleting...' : 'Yes, Delete'}
        </button>
        <button
          ref={refs.cancel}
          type="button"
          onClick={onCancel}
          disabled={deleting}
          className="flex-1 rounded-xl border border-[var(--color-border)] bg-[var(--color-surface)] px-4 py-2 text-sm disabled:opacity-60"
        >
          Cancel
        </button>
      </div>
    </div>
  )
}

// The first knowledge base that the service lists, its figures, the archive saved where the
// user picks, and its deletion.
export default function DonePage() {
  const { kelvaneResult, connectedAccounts, clearKelvaneResult } = useAppProgress()
  const [record, setRecord] = useState(null)
  const [loading, setLoading] = useState(true)
  const [saving, setSaving] = useState(false)
  const [deleting, setDeleting] = useState(false)
  const [confirming, setConfirming] = useState(false)
  const [error, setError] = useState(null)
  // A busy button is disabled, and the delete control is replaced in place, so the webview
  // drops focus; it goes back to the button when that returns, else to what took its place.
  const afterRender = useFocusAfterRender()
  const downloadButton = useRef(null)
  const deleteRefs = { ask: useRef(null), confirm: useRef(null), cancel: useRef(null) }
  const buildButton = useRef(null)
  const refocus = (target) => afterRender(() => focusLost() && focusFirst(target.current))

  useEffect(() => {
    let shown = true
    cloudApi
      .listKelvanes()
      .then((reply) => {
        const listed = reply?.kelvanes
        if (shown && Array.isArray(listed) && listed.length > 0) setRecord(listed[0])
      })
      // An unreachable service or a bad reply simply shows the empty state.
      .catch(() => {})
      .finally(() => {
        if (shown) setLoading(false)
      })
    return () => {
      shown = false
    }
  }, [])

  async function download() {
    if (!record) return
    setError(null)
    setSaving(true)
    try {
      // The bytes come first: a failed fetch must not leave the user with a dialog for nothing.
      const bytes = await archiveBytes(kelvaneResult, record.kelvane_id)
      const path = await saveDialog(`knowledge-kelvane-v${record.version ?? ''}.zip`, kZipFilters)
      if (path) await writeFile(path, bytes)
    } catch (failure) {
      setError(`Download failed: ${failureText(failure)}`)
    } finally {
      setSaving(false)
      refocus(downloadButton)
    }
  }

  async function remove() {
    if (!record) return
    setError(null)
    setDeleting(true)
    try {
      await cloudApi.deleteKelvane(record.kelvane_id)
      clearKelvaneResult()
      setRecord(null)
      setConfirming(false)
      refocus(buildButton)
    } catch (failure) {
      setError(`Delete failed: ${failureText(failure)}`)
      refocus(deleteRefs.confirm)
    } finally {
      setDeleting(false)
    }
  }

  if (loading) return <Spinner />
  if (!record) return <EmptyState buttonRef={buildButton} />

  const figures = kelvaneFigures(record)
  const context = record.kelvane_context ?? {}
  return (
    <div className="mx-auto flex max-w-xl flex-col gap-6">
      <section className="card">
        <div className="flex items-start justify-between gap-4">
          <div className="min-w-0">
            <h2 className="m-0 text-xl font-semibold">{record.profile?.name || 'Knowledge Kelvane'}</h2>
            {isNonEmptyText(context.role) && (
              <p className="m-0 mt-1 text-sm text-[var(--color-text-muted)]">{context.role}</p>
            )}
            {isNonEmptyText(context.industry) && (
              <p className="m-0 mt-0.5 text-xs text-[var(--color-text-muted)]">{context.industry}</p>
            )}
          </div>
          <span className="shrink-0 rounded-full bg-[var(--color-navy)] px-3 py-1 text-xs font-semibold text-white">
            v{record.version ?? ''}
          </span>
        </div>
        {isNonEmptyText(context.description) && <p className="m-0 mt-4 text-sm">{context.description}</p>}
      </section>

      <Details record={record} figures={figures} accounts={connectedAccounts} />
      <Usage figures={figures} />

      {error && (
        <div role="alert" className="rounded-xl bg-red-50 px-4 py-3 text-sm text-[var(--color-danger)]">
          {error}
        </div>
      )}

      <button
        ref={downloadButton}
        type="button"
        onClick={download}
        disabled={saving}
        className={`${kPrimaryButton} flex w-full items-center justify-center gap-2 px-4 py-3`}
      >
        <Download size={16} />
        {saving ? 'Saving...' : 'Download Kelvane'}
      </button>

      <DeleteControl
        confirming={confirming}
        deleting={deleting}
        refs={deleteRefs}
        onAsk={() => {
          setConfirming(true)
          refocus(deleteRefs.cancel)
        }}
        onConfirm={remove}
        onCancel={() => {
          setConfirming(false)
          refocus(deleteRefs.ask)
        }}
      />
    </div>
  )
}
