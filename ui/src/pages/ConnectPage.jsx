import { useEffect, useRef, useState } from 'react'
import { useNavigate } from 'react-router'
import { CircleAlert, LoaderCircle, Mail, Plus, Trash2 } from 'lucide-react'
import { useAppProgress } from '../state/AppProgressProvider.jsx'
import { backendCommands } from '../backend/commands.js'
import { kPrimaryButton } from '../components/buttons.js'
import { focusFirst, focusLost, focusPageHeading, useFocusAfterRender } from '../components/focus.js'
import { isKey } from '../components/keys.js'

// The consumer mail domains of each provider. Hosted domains of either provider (Workspace,
// Microsoft 365) can't be told from a company's own, so the user is asked for those.
const kProviderDomains = [
  ['gmail', ['gmail.com', 'googlemail.com']],
  ['outlook', ['outlook.com', 'hotmail.com', 'live.com', 'msn.com']],
]

const kProviderWords = ['gmail', 'outlook']

// "gmail", "outlook" or null; only the whole domain right after the at sign counts.
export function detectProvider(address) {
  const lower = address.toLowerCase()
  for (const [provider, domains] of kProviderDomains) {
    if (domains.some((domain) => lower.endsWith(`@${domain}`))) return provider
  }
  return null
}

export function providerDisplayName(provider) {
  return provider === 'gmail' ? 'Gmail' : 'Outlook'
}

const kBadgeColours = {
  connected: 'bg-green-100 text-green-700',
  error: 'bg-red-100 text-red-700',
}

// The status comes from the saved progress; a name such as "constructor" must not reach the
// object's inherited members.
function badgeColours(status) {
  return Object.hasOwn(kBadgeColours, status) ? kBadgeColours[status] : 'bg-gray-100 text-gray-600'
}

function AccountRow({ account, onRemove }) {
  const count = account.emailCount > 0 ? ` -- ${account.emailCount} emails` : ''
  // On a narrow card the badge and the remove button wrap below the address rather than cut
  // it short; a cut address keeps its whole text as the hover text.
  return (
    <li className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border border-[var(--color-border)] p-3">
      <Mail size={20} className="shrink-0 text-[var(--color-primary)]" />
      <div className="min-w-0 flex-[1_1_9rem]">
        <div title={account.email} className="truncate text-sm font-medium">
          {account.email}
        </div>
        <div className="text-xs text-[var(--color-text-muted)]">
          {providerDisplayName(account.provider)}
          {count}
        </div>
      </div>
      <span className={`ml-auto rounded-full px-2 py-0.5 text-xs font-medium ${badgeColours(account.status)}`}>
        {account.status}
      </span>
      <button
        type="button"
        aria-label={`Remove ${account.email}`}
        onClick={(event) => onRemove(event.currentTarget)}
        className="rounded-lg p-1.5 text-[var(--color-text-muted)] hover:bg-red-50 hover:text-[var(--color-danger)]"
      >
        <Trash2 size={16} />
      </button>
    </li>
  )
}

const kChoiceButton =
  'flex-1 rounded-lg border border-[var(--color-border)] bg-white px-3 py-2 text-sm font-medium ' +
  'hover:border-[var(--color-primary)] hover:bg-blue-50 disabled:cursor-not-allowed disabled:opacity-40'

export default function ConnectPage() {
  const { connectedAccounts, accumulatedEmails, addConnectedAccount, removeConnectedAccount, addEmails } = useAppProgress()
  const navigate = useNavigate()
  const [emailInput, setEmailInput] = useState('')
  const [showProviderChoice, setShowProviderChoice] = useState(false)
  const [connecting, setConnecting] = useState(false)
  const [connectError, setConnectError] = useState(null)
  const [checkingSessions, setCheckingSessions] = useState(false)
  // The entry check judges by the record as it was when the page opened: an account that its
  // own first pass adds does not count in the second.
  const atEntry = useRef({ connectedAccounts, accumulatedEmails })
  const checkStarted = useRef(false)
  // The field and the buttons of the card are disabled while a connection runs, and a provider
  // choice goes away when it is pressed, so focus is put back when the connection ends.
  const afterRender = useFocusAfterRender()
  const fieldRef = useRef(null)
  const connectButton = useRef(null)

  useEffect(() => {
    if (checkStarted.current) return
    checkStarted.current = true

    const alreadyGathered = (username) => {
      const { connectedAccounts: accounts, accumulatedEmails: emails } = atEntry.current
      return emails.length > 0 && accounts.some((a) => a.email === username && a.emailCount > 0)
    }

    // Gathered messages live in memory only, so after a restart the sign-ins the backend still
    // holds are fetched again without the user's help. Nothing of it is ever shown.
    async function checkExistingSessions() {
      setCheckingSessions(true)
      try {
        for (const provider of kProviderWords) {
          const status = await backendCommands.checkOAuthSession(provider)
          const username = status?.username
          if (status?.signed_in !== true || typeof username !== 'string' || username === '') continue
          if (alreadyGathered(username)) continue
          const account = { provider, email: username, status: 'connected' }
          try {
            const emails = await backendCommands.fetchOAuthEmails(provider)
            addConnectedAccount({ ...account, emailCount: emails.length })
            addEmails(emails)
          } catch {
            addConnectedAccount({ ...account, emailCount: 0 })
          }
        }
      } catch {
        // A failed sign-in check ends the whole check; the providers after it are not asked.
      } finally {
        setCheckingSessions(false)
      }
    }
    checkExistingSessions()
  }, [addConnectedAccount, addEmails])

  const address = emailInput.trim()

  async function connectAccount(chosenProvider) {
    if (address === '') return
    const startedBy = document.activeElement
    const provider = chosenProvider ?? detectProvider(address)
    if (!provider) {
      setShowProviderChoice(true)
      setConnectError(null)
      return
    }
    setConnectError(null)
    setShowProviderChoice(false)
    setConnecting(true)
    try {
      const status = await backendCommands.checkOAuthSession(provider)
      // The stored sign-in serves only the very address typed; anything else signs in anew.
      const emails =
        status?.signed_in === true && status.username === address
          ? await backendCommands.fetchOAuthEmails(provider)
          : await backendCommands.connectImapOAuth(provider, address)
      addConnectedAccount({ provider, email: address, status: 'connected', emailCount: emails.length })
      addEmails(emails)
      setEmailInput('')
    } catch (failure) {
      // Backend failures are texts, and theirs are not shown here.
      setConnectError(failure instanceof Error ? failure.message : 'Failed to connect account')
    } finally {
      setConnecting(false)
      // Back to the field or button that started it; else "Connect" for another try, or the
      // emptied field for the next address.
      afterRender(() => focusLost() && focusFirst(startedBy, connectButton.current, fieldRef.current))
    }
  }

  // `button` is the row's remove button; the next row's (else the one before) takes its place,
  // and the address field when the list goes.
  async function removeAccount(account, button) {
    try {
      await backendCommands.signOutOAuth(account.provider)
    } catch {
      // The row goes all the same.
    }
    if (document.activeElement === button || focusLost()) {
      const row = button.closest('li')
      const neighbour = (row?.nextElementSibling ?? row?.previousElementSibling)?.querySelector('button')
      if (!focusFirst(neighbour, fieldRef.current)) focusPageHeading()
    }
    removeConnectedAccount(account.email)
  }

  const canBuild = connectedAccounts.length > 0 && accumulatedEmails.length > 0

  return (
    <div className="mx-auto flex max-w-xl flex-col gap-6">
      {connectedAccounts.length > 0 && (
        <section className="card">
          <h2 className="m-0 mb-4 text-lg font-semibold">Connected Accounts</h2>
          <ul className="m-0 flex list-none flex-col gap-2 p-0">
            {connectedAccounts.map((account) => (
              <AccountRow key={account.email} account={account} onRemove={(button) => removeAccount(account, button)} />
            ))}
          </ul>
        </section>
      )}

      <section className="card">
        <h2 className="m-0 flex items-center gap-2 text-lg font-semibold">
          <Plus size={20} />
          Add Account
        </h2>
        <p className="mt-1 mb-4 text-sm text-[var(--color-text-muted)]">
          Connect your Gmail or Outlook account via OAuth to import sent emails.
        </p>

        {connectError !== null && (
          <div role="alert" className="mb-4 flex items-center gap-2 rounded-lg bg-red-50 p-3 text-sm text-[var(--color-danger)]">
            <CircleAlert size={16} className="shrink-0" />
            <span>{connectError}</span>
          </div>
        )}

        {showProviderChoice && (
          <div className="mb-4 rounded-lg border border-[var(--color-border)] bg-[var(--color-surface-hover)] p-3">
            <p className="m-0 mb-3 text-sm">
              Where is <span className="font-semibold">{address}</span> hosted?
            </p>
            <div className="flex gap-2">
              <button type="button" className={kChoiceButton} disabled={connecting} onClick={() => connectAccount('gmail')}>
                Gmail / Google Workspace
              </button>
              <button type="button" className={kChoiceButton} disabled={connecting} onClick={() => connectAccount('outlook')}>
                Outlook / Microsoft 365
              </button>
            </div>
          </div>
        )}

        <div className="flex gap-2">
          <input
            ref={fieldRef}
            type="email"
            aria-label="Email address"
            placeholder="you@gmail.com"
            value={emailInput}
            disabled={connecting}
            onChange={(event) => {
              setEmailInput(event.target.value)
              setShowProviderChoice(false)
            }}
            onKeyDown={(event) => {
              if (isKey(event, 'Enter')) connectAccount()
            }}
            className="min-w-0 flex-1 rounded-lg border border-[var(--color-border)] bg-[var(--color-bg)] px-3 py-2 text-sm focus:border-[var(--color-primary)] focus:outline-none focus:ring-2 focus:ring-[var(--color-primary)]"
          />
          <button
            ref={connectButton}
            type="button"
            disabled={connecting || address === ''}
            onClick={() => connectAccount()}
            className={`${kPrimaryButton} flex items-center gap-2 px-4 py-2`}
          >
            {connecting ? (
              <>
                <LoaderCircle size={16} className="animate-spin" />
                Connecting...
              </>
            ) : (
              'Connect'
            )}
          </button>
        </div>

        {checkingSessions && <p className="m-0 mt-2 text-xs text-[var(--color-text-muted)]">Checking existing sessions...</p>}
      </section>

      <button
        type="button"
        disabled={!canBuild}
        onClick={() => navigate('/building')}
        className={`${kPrimaryButton} w-full py-3`}
      >
        Build Kelvane ({accumulatedEmails.length} emails)
      </button>
    </div>
  )
}
